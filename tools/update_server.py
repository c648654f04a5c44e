#!/usr/bin/env python3
"""Local stand-in for the maker's update server, for the tests and for trying things by hand.

What an update server serves
  The updater sends one "GET /smart/getUniversalRom.php" (port 80) when it starts. The reply
  body is UTF-8 text made of fields separated by "#":

      VERSION#ANYTHING#FIRMWARE-URL        e.g.  2.4.1#-#http://10.99.0.1/fw/firmware.bin

  field 0 is the newest firmware version, field 1 is not used, field 2 is the URL of the
  firmware image. Later the updater GETs that URL and saves the body as "firmware.bin".
  It does not follow redirections by itself (it asks the user first).

Configuration (--config FILE)
  JSON, read again for every request: a test changes the next reply by rewriting the file.
  Write it atomically (write a temporary file, then rename it over FILE); a half-written
  file gets a 500 reply. Routes are keyed by the exact request path, without the query:

      {"routes": {
          "/smart/getUniversalRom.php": {"body": "2.4.1#-#http://10.99.0.1/fw/firmware.bin"},
          "/fw/firmware.bin": {"body_file": "firmware.bin", "truncate_after": 4096}}}

  Route keys, all optional:
    status               int, default 200
    reason               the status line's reason phrase, default the standard one
    headers              object of extra headers; they replace the server's own of that name
                         (a Content-Length given here also closes the connection afterwards)
    location             Location header (shorthand for redirections: 301, 302, 303, 307)
    body                 text, sent as UTF-8              \\  at most one of these three;
    body_hex             bytes as hex, e.g. "efbbbf00ff"   > none gives an empty body
    body_file            file streamed in chunks          /  (relative paths: from --root)
    content_length       bool, default true; false: no Content-Length, close after the body
    truncate_after       int: announce the full Content-Length but close after this many bytes
                         (with chunked: end the chunked body cleanly after them instead)
    chunked              bool: send the body as "Transfer-Encoding: chunked", one chunk per
                         body write; Content-Length is still announced unless content_length
                         is false, so a client sees both framings
    gzip                 bool: send the body gzip-compressed ("Content-Encoding: gzip");
                         Content-Length and truncate_after count compressed bytes
    delay_ms             wait before answering
    chunk_size           bytes per body write, default 65536
    chunk_delay_ms       wait between body chunks (a slow body)
    close_without_reply  bool: close the connection without answering (after delay_ms)
  Unknown keys and wrong types are configuration errors (500 reply, message on stderr).

  A path with no route is served from the files under --root, or gets a 404.
  --root defaults to the config file's folder, or the current folder without --config.

Request log (--log FILE)
  One line per request, appended when the reply starts: "METHOD PATH STATUS", PATH as the
  client sent it (with any query), STATUS "-" for close_without_reply.

It runs only on the lan side of the sandbox (scripts/sandbox.sh) and exits with status 2
anywhere else; tests start it there with:
    scripts/in-lan.sh python3 tools/update_server.py --bind 10.99.0.1 --port 80
"""

import argparse
import gzip
import io
import ipaddress
import json
import os
import signal
import socketserver
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

from lanside import require_lan_side

ROUTE_KEYS = {
    "status": int, "reason": str, "headers": dict, "location": str,
    "body": str, "body_hex": str, "body_file": str,
    "content_length": bool, "truncate_after": int, "delay_ms": (int, float),
    "chunk_size": int, "chunk_delay_ms": (int, float), "close_without_reply": bool,
    "chunked": bool, "gzip": bool,
}


class ConfigError(Exception):
    pass


def load_route(config_path, path):
    """Returns the checked route for path, or None when the configuration has none."""
    try:
        with open(config_path, encoding="utf-8") as f:
            route = json.load(f).get("routes", {}).get(path)
    except (OSError, ValueError, AttributeError) as e:
        raise ConfigError(f"cannot read {config_path}: {e}")
    if route is None:
        return None
    if not isinstance(route, dict):
        raise ConfigError(f"route {path}: not an object")
    for key, value in route.items():
        if key not in ROUTE_KEYS:
            raise ConfigError(f"route {path}: unknown key {key!r}")
        if not isinstance(value, ROUTE_KEYS[key]):
            raise ConfigError(f"route {path}: {key} has the wrong type")
    if sum(key in route for key in ("body", "body_hex", "body_file")) > 1:
        raise ConfigError(f"route {path}: more than one body key")
    if route.get("chunk_size", 1) <= 0:
        raise ConfigError(f"route {path}: chunk_size must be positive")
    return route


def file_route(root, path):
    """Serves a file under root, never outside it."""
    full = os.path.realpath(os.path.join(root, unquote(path).lstrip("/")))
    if os.path.commonpath([full, root]) == root and os.path.isfile(full):
        return {"body_file": full}
    return {"status": 404, "body": "not found\n"}


def open_body(route, root):
    """Returns (readable binary file, length, default content type)."""
    try:
        if "body_file" in route:
            f = open(os.path.join(root, route["body_file"]), "rb")
            return f, os.fstat(f.fileno()).st_size, "application/octet-stream"
        if "body_hex" in route:
            data = bytes.fromhex(route["body_hex"])
            return io.BytesIO(data), len(data), "application/octet-stream"
    except (OSError, ValueError) as e:
        raise ConfigError(f"body: {e}")
    data = route.get("body", "").encode("utf-8")
    return io.BytesIO(data), len(data), "text/plain; charset=utf-8"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"  # keep-alive, as the real server offers

    def do_GET(self):
        self.reply(send_body=True)

    def do_HEAD(self):
        self.reply(send_body=False)

    def reply(self, send_body):
        server = self.server
        path = urlsplit(self.path).path
        try:
            route = load_route(server.config, path) if server.config else None
            route = route if route is not None else file_route(server.root, path)
            body, length, content_type = open_body(route, server.root)
            if route.get("gzip"):
                with body:
                    data = gzip.compress(body.read())
                body, length = io.BytesIO(data), len(data)
        except ConfigError as e:
            sys.stderr.write(f"update_server: {e}\n")
            route = {"status": 500}
            body, length, content_type = open_body({"body": f"{e}\n"}, server.root)

        with body:
            time.sleep(route.get("delay_ms", 0) / 1000)
            if route.get("close_without_reply"):
                self.log_request("-")
                self.close_connection = True
                return

            # Header names are case-insensitive: the route's own replace the defaults.
            headers = {"content-type": ("Content-Type", content_type)}
            if route.get("content_length", True):
                headers["content-length"] = ("Content-Length", str(length))
            if "location" in route:
                headers["location"] = ("Location", route["location"])
            if route.get("gzip"):
                headers["content-encoding"] = ("Content-Encoding", "gzip")
            chunked = route.get("chunked", False)
            if chunked:
                headers["transfer-encoding"] = ("Transfer-Encoding", "chunked")
            for name, value in route.get("headers", {}).items():
                headers[name.lower()] = (name, str(value))
            limit = route.get("truncate_after")
            # Without a trustworthy length the end of the body is the end of the connection;
            # a chunked body ends by its own framing, whatever length was announced.
            if not chunked and ("content-length" not in headers or limit is not None
                    or "content-length" in {n.lower() for n in route.get("headers", {})}):
                headers["connection"] = ("Connection", "close")
                self.close_connection = True

            self.send_response(route.get("status", 200), route.get("reason"))
            for name, value in headers.values():
                self.send_header(name, value)
            self.end_headers()
            if not send_body:
                return

            remaining = length if limit is None else min(max(limit, 0), length)
            size = route.get("chunk_size", 65536)
            pause = route.get("chunk_delay_ms", 0) / 1000
            first = True
            while remaining > 0:
                chunk = body.read(min(size, remaining))
                if not chunk:
                    break
                if pause and not first:
                    time.sleep(pause)
                self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk) if chunked else chunk)
                remaining -= len(chunk)
                first = False
            if chunked:
                self.wfile.write(b"0\r\n\r\n")

    def log_request(self, code="-", size="-"):
        code = code if code == "-" else int(code)
        self.server.log_line(f"{self.command or '-'} {getattr(self, 'path', '-')} {code}")
        super().log_request(code, size)

    def log_message(self, format, *args):
        if self.server.verbose:
            super().log_message(format, *args)


class Server(ThreadingHTTPServer):
    def __init__(self, address, config, root, log_path, verbose):
        self.config, self.root, self.log_path, self.verbose = config, root, log_path, verbose
        self.log_lock = threading.Lock()
        super().__init__(address, Handler)

    def server_bind(self):
        # HTTPServer.server_bind would look the address up in DNS; nothing here needs that.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]

    def log_line(self, line):
        if self.log_path:
            with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line + "\n")

    def handle_error(self, request, client_address):
        # A client that goes away mid-reply is normal here (cancelled downloads).
        if not isinstance(sys.exc_info()[1], (ConnectionError, TimeoutError)):
            super().handle_error(request, client_address)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bind", default="127.0.0.1", metavar="ADDR",
                        help="IPv4 address to listen on (default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=8080, metavar="N",
                        help="port (default 8080; 0 picks a free one, printed at start)")
    parser.add_argument("--config", metavar="FILE", help="JSON routes, re-read on every request")
    parser.add_argument("--root", metavar="DIR", help="folder of files to serve")
    parser.add_argument("--log", metavar="FILE", help='append "METHOD PATH STATUS" per request')
    parser.add_argument("--verbose", action="store_true", help="log each request to stderr")
    args = parser.parse_args()
    require_lan_side("update_server.py")

    try:
        address = ipaddress.IPv4Address(args.bind)
    except ValueError:
        parser.error(f"--bind needs an IPv4 address, not {args.bind!r}")
    config = os.path.abspath(args.config) if args.config else None
    root = os.path.realpath(args.root or (os.path.dirname(config) if config else os.getcwd()))

    try:
        server = Server((str(address), args.port), config, root, args.log, args.verbose)
    except OSError as e:
        sys.exit(f"update_server: cannot listen on {address}:{args.port}: {e}")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print(f"listening on {server.server_name}:{server.server_port}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
