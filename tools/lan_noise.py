#!/usr/bin/env python3
"""Hostile LAN peers for the firmware updater: noise sent to the tool from foreign addresses.

Binds several addresses of the sandbox's lan side where no device runs and, at a steady rate,
sends the updater (default 10.99.0.10:4455) datagrams that it must shrug off:

    garbage      random bytes that do not start with FF EE
    short        datagrams of 1 or 2 bytes (FF, FF EE, random)
    truncated    frames too short for their command: FF EE 82, FF EE 84 n, FF EE 62 v
    unknown      well-formed frames with a command the updater does not take (61 63 81 83 ...)
    chunk_request  device status 1 "send the next chunk" (FF EE 82 01 ..), whole or bare
    odd_status   device status values other than 1, 2 and 3
    ack          chunk acknowledgements FF EE 84 n r with every result: 1 taken, 0 complete,
                 2 and others failure
    version      version replies FF EE 62 00 v, v in 0xE0..0xFF (versions 14.x and 15.x)

Status 3 (ready) and status 2 (restarting) are never sent: the updater takes both from any
sender by design, so a peer that says "ready" becomes the device and one that says
"restarting" makes the updater ask every device to restart. Neither is noise.

It stops by itself after --duration seconds or --count datagrams, whichever comes first, or
on SIGTERM/SIGINT, and then prints a JSON summary (counts per kind and per address).
Runs only on the lan side of scripts/sandbox.sh:

    scripts/sandbox.sh bash -c 'in-lan.sh python3 tools/lan_noise.py --duration 10'
"""

import argparse
import ipaddress
import random
import signal
import socket
import sys
import time

from lanside import (CMD_CHUNK, CMD_CHUNK_ACK, CMD_STATUS, CMD_UPGRADE, CMD_VERSION_QUERY, CMD_VERSION_REPLY,
                     DEVICE_PORT, FRAME_START, STATUS_NEXT_CHUNK, STATUS_READY, STATUS_RESTARTING, TOOL_PORT,
                     frame, log, require_lan_side)

# Commands the updater does not act on: version query, an unused one, upgrade, chunk, and a few others.
UNKNOWN_COMMANDS = [0x00, CMD_VERSION_QUERY, 0x63, CMD_UPGRADE, CMD_CHUNK, 0x85, 0xEE, 0xFF]
KINDS = ["garbage", "short", "truncated", "unknown", "chunk_request", "odd_status", "ack", "version"]


class Noise:
    def __init__(self, rng):
        self.rng = rng

    def random_bytes(self, low, high):
        return bytes(self.rng.randrange(256) for _ in range(self.rng.randint(low, high)))

    def garbage(self):
        data = self.random_bytes(3, 64)
        return (b"\x00" + data) if data[:2] == FRAME_START else data

    def short(self):
        return self.rng.choice([FRAME_START[:1], FRAME_START, self.random_bytes(1, 2)])

    def truncated(self):
        return self.rng.choice([
            FRAME_START + bytes([CMD_STATUS]),
            FRAME_START + bytes([CMD_CHUNK_ACK, self.rng.randrange(256)]),
            FRAME_START + bytes([CMD_VERSION_REPLY, 0x00]),
            FRAME_START + bytes([CMD_CHUNK_ACK]),
            FRAME_START + bytes([CMD_VERSION_REPLY]),
        ])

    def unknown(self):
        return frame(self.rng.choice(UNKNOWN_COMMANDS), self.random_bytes(0, 12))

    def chunk_request(self):
        whole = frame(CMD_STATUS, bytes([STATUS_NEXT_CHUNK]))
        return whole if self.rng.random() < 0.5 else whole[:4]

    def odd_status(self):
        status = self.rng.choice([0, 4, 7, 0x80, 0xFF, self.rng.randrange(4, 256)])
        return frame(CMD_STATUS, bytes([status]))

    def ack(self):
        result = self.rng.choice([1, 1, 0, 2, self.rng.randrange(256)])
        return frame(CMD_CHUNK_ACK, bytes([self.rng.randrange(256), result]))

    def version(self):
        return frame(CMD_VERSION_REPLY, bytes([0, self.rng.randrange(0xE0, 0x100)]))

    def make(self, kind):
        data = getattr(self, kind)()
        # Whatever the kind, never "ready" or "restarting" (see the module's description).
        if (len(data) >= 4 and data[:3] == FRAME_START + bytes([CMD_STATUS])
                and data[3] in (STATUS_READY, STATUS_RESTARTING)):
            raise AssertionError("a %s datagram would take over the dialogue: %s" % (kind, data.hex()))
        return data


def endpoint_arg(text):
    host, _, port = text.rpartition(":")
    try:
        return str(ipaddress.IPv4Address(host)), int(port)
    except ValueError:
        raise argparse.ArgumentTypeError("%s is not ADDRESS:PORT" % text)


def main():
    parser = argparse.ArgumentParser(
        description="Hostile LAN peers: garbage, truncated frames, unknown commands, chunk requests, "
                    "acknowledgements and version replies sent to the updater from foreign addresses, "
                    "never a ready or restarting status. Runs only on the lan side of "
                    "scripts/sandbox.sh (via in-lan.sh); prints JSON lines on stdout.")
    parser.add_argument("--target", type=endpoint_arg, default=("10.99.0.10", TOOL_PORT), metavar="ADDR:PORT",
                        help="the updater (default 10.99.0.10:%d)" % TOOL_PORT)
    parser.add_argument("--from", dest="sources", action="append", metavar="ADDR",
                        help="a foreign address to send from, repeatable "
                             "(default 10.99.0.27, 10.99.0.28 and 10.99.0.29)")
    parser.add_argument("--port", type=int, default=DEVICE_PORT,
                        help="source port on every address (default %d, the devices' port; 0 for any)" % DEVICE_PORT)
    parser.add_argument("--rate", type=float, default=100.0, help="datagrams per second (default 100)")
    parser.add_argument("--duration", type=float, default=30.0, help="stop after this many seconds (default 30)")
    parser.add_argument("--count", type=int, default=5000, help="stop after this many datagrams (default 5000)")
    parser.add_argument("--seed", type=int, default=1, help="random seed (default 1)")
    args = parser.parse_args()
    if not 0 < args.rate <= 10000:
        parser.error("--rate must lie in (0, 10000]")
    if args.duration <= 0 or args.count <= 0:
        parser.error("--duration and --count must be positive")
    require_lan_side("lan_noise.py")
    sources = args.sources or ["10.99.0.27", "10.99.0.28", "10.99.0.29"]

    stopping = []

    def stop(signum, _frame):
        stopping.append(signum)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    sockets = []
    for address in sources:
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # A simulated device may hold 0.0.0.0 at the same port.
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            sock.bind((address, args.port))
        except OSError as e:
            print("lan_noise.py: cannot bind %s:%d: %s" % (address, args.port, e), file=sys.stderr)
            sys.exit(1)
        sockets.append((address, sock))

    rng = random.Random(args.seed)
    noise = Noise(rng)
    kinds = dict.fromkeys(KINDS, 0)
    senders = dict.fromkeys(sources, 0)
    sent = errors = 0
    log("started", target="%s:%d" % args.target, sources=sources, rate=args.rate,
        duration=args.duration, count=args.count)

    start = time.monotonic()
    interval = 1.0 / args.rate
    why = "count"
    while sent + errors < args.count:
        if stopping:
            why = "signal"
            break
        # A steady rate: datagram k leaves at start + k * interval, however long a send took.
        due = start + (sent + errors) * interval
        now = time.monotonic()
        if due - start >= args.duration:
            why = "duration"
            break
        if due > now:
            time.sleep(due - now)
            continue
        kind = rng.choice(KINDS)
        address, sock = rng.choice(sockets)
        try:
            sock.sendto(noise.make(kind), args.target)
        except OSError:
            errors += 1  # e.g. the updater's port not yet open; a lost datagram is still noise
            continue
        sent += 1
        kinds[kind] += 1
        senders[address] += 1

    log("summary", stopped_by=why, sent=sent, send_errors=errors,
        seconds=round(time.monotonic() - start, 3), kinds=kinds, sources=senders)


if __name__ == "__main__":
    main()
