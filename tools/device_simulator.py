#!/usr/bin/env python3
"""Simulated target device for the firmware updater.

Listens on UDP port 9001 (broadcasts to the subnet and unicasts to --address), answers
version queries, upgrade requests and image chunks the way the real device does, and logs
one JSON object per line on stdout. Runs only on the lan side of scripts/sandbox.sh:

    scripts/sandbox.sh bash -c 'in-lan.sh python3 tools/device_simulator.py --address 10.99.0.21'

Control lines on stdin (EOF on stdin is ignored; SIGTERM/SIGINT stop the simulator):
    send HEX [ADDR PORT]    send raw bytes
    status S [ADDR PORT]    send a device status frame (1 next chunk, 2 restarting, 3 ready)
    ack N R [ADDR PORT]     send a chunk ack for chunk N with result R
    version V [ADDR PORT]   send a version reply
    quit
Without ADDR PORT a frame goes to the sender of the last frame received.
"""

import argparse
import ipaddress
import os
import random
import select
import signal
import socket
import struct
import sys
import time
import zlib

from lanside import (ACK_COMPLETE, ACK_FAILED, ACK_TAKEN, CMD_CHUNK, CMD_CHUNK_ACK, CMD_STATUS,
                     CMD_UPGRADE, CMD_VERSION_QUERY, CMD_VERSION_REPLY, DEVICE_PORT, FRAME_END, FRAME_START,
                     STATUS_NEXT_CHUNK, STATUS_READY, STATUS_RESTARTING, checksum, frame, log,
                     require_lan_side)

CHUNK_SIZE = 1024
IP_PKTINFO = getattr(socket, "IP_PKTINFO", 8)  # Linux value; not exported by every Python


def frame_error(data):
    """Why a frame with a known command is malformed, or None."""
    if data[-2:] != FRAME_END:
        return "frame does not end with EF FE"
    if checksum(data[2:-3]) != data[-3]:
        return "checksum 0x%02x, expected 0x%02x" % (data[-3], checksum(data[2:-3]))
    return None


def endpoint(addr):
    return "%s:%d" % addr


def byte_arg(text):
    try:
        value = int(text, 0)
    except ValueError:
        raise argparse.ArgumentTypeError("%s is not a number (hex 0x.. or decimal)" % text)
    if not 0 <= value <= 255:
        raise argparse.ArgumentTypeError("%s is not a byte value" % text)
    return value


class Device:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        net = ipaddress.ip_network("%s/%d" % (args.address, args.prefix), strict=False)
        self.broadcasts = {str(net.broadcast_address), "255.255.255.255"}
        self.upgrade_requests = 0
        self.last_peer = None
        self.pending = []  # (due time, frame, destination) of delayed answers
        self.reset_transfer(None, None)

        self.bcast = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.bcast.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.bcast.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        # The destination address tells a broadcast from a unicast meant for another device.
        self.bcast.setsockopt(socket.IPPROTO_IP, IP_PKTINFO, 1)
        self.bcast.bind(("0.0.0.0", DEVICE_PORT))
        self.ucast = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.ucast.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.ucast.bind((args.address, DEVICE_PORT))

    def reset_transfer(self, chunks, image_crc):
        self.chunks, self.image_crc = chunks, image_crc
        self.payload = bytearray()
        self.taken = 0             # chunks appended so far
        self.last_result = None    # result sent for chunk self.taken
        self.dropped_silent = False

    # --- sending ---

    def send(self, data, dest, note=None):
        self.ucast.sendto(data, dest)
        fields = {"to": endpoint(dest), "hex": data.hex()}
        if note:
            fields["note"] = note
        log("tx", **fields)

    def answer(self, data, dest, delay_ms=0):
        self.pending.append((time.monotonic() + delay_ms / 1000.0, data, dest))

    def flush_due(self):
        now = time.monotonic()
        due = [p for p in self.pending if p[0] <= now]
        self.pending = [p for p in self.pending if p[0] > now]
        for _, data, dest in due:
            if self.args.garbage:
                for _ in range(self.rng.randint(1, 3)):
                    self.send(self.garbage(data), dest, note="garbage")
            self.send(data, dest)
            if self.args.duplicate:
                self.send(data, dest, note="duplicate")

    def garbage(self, real):
        kind = self.rng.randrange(4)
        if kind == 0:  # noise that does not start like a frame
            noise = bytes(self.rng.randrange(256) for _ in range(self.rng.randint(1, 16)))
            return (b"\x00" + noise) if noise[:2] == FRAME_START else noise
        if kind == 1:  # the real answer cut short
            cut = self.rng.randint(2, 4)
            if real[2] == CMD_STATUS:
                cut = min(cut, 3)  # four bytes of a status are a whole status to the updater
            return real[:cut]
        if kind == 2:  # well formed, unknown command
            return frame(0x63, bytes([self.rng.randrange(256)]))
        bad = bytearray(frame(CMD_VERSION_QUERY, b"\x00\x00"))  # a command the tool ignores,
        bad[-3] ^= 0x5A                                          # with a wrong checksum
        return bytes(bad)

    def next_timeout(self):
        if not self.pending:
            return None
        return max(0.0, min(p[0] for p in self.pending) - time.monotonic())

    # --- receiving ---

    def receive(self, sock):
        if sock is self.bcast:
            data, anc, _, peer = sock.recvmsg(65535, socket.CMSG_SPACE(12))
            dst = next((socket.inet_ntoa(d[8:12]) for lvl, typ, d in anc
                        if lvl == socket.IPPROTO_IP and typ == IP_PKTINFO), None)
            if dst not in self.broadcasts:
                if dst != self.args.address:  # unicasts normally reach self.ucast
                    log("ignored", **{"from": endpoint(peer), "dst": dst, "why": "not for this device"})
                    return
        else:
            data, peer = sock.recvfrom(65535)
            dst = self.args.address
        self.handle(data, peer, dst)

    def handle(self, data, peer, dst):
        fields = {"from": endpoint(peer), "dst": dst, "len": len(data)}
        if len(data) < 6 or data[:2] != FRAME_START:
            fields["hex"] = data[:64].hex()
            log("ignored", why="too short" if len(data) < 6 else "no FF EE start", **fields)
            return
        cmd = data[2]
        fields["cmd"] = "0x%02x" % cmd
        if cmd == CMD_CHUNK and len(data) >= 4:
            fields["chunk"] = data[3]
        if len(data) <= 64:
            fields["hex"] = data.hex()
        handler = {CMD_VERSION_QUERY: self.on_version_query, CMD_UPGRADE: self.on_upgrade,
                   CMD_CHUNK: self.on_chunk}.get(cmd)
        if handler is None:
            log("ignored", why="unknown command", **fields)
            return
        log("rx", **fields)
        self.last_peer = peer
        if not self.args.manual:
            handler(data, peer)

    def on_version_query(self, data, peer):
        why = "length %d, expected 8" % len(data) if len(data) != 8 else frame_error(data)
        if why:
            log("error", why="bad version query: " + why)
            return
        self.answer(frame(CMD_VERSION_REPLY, bytes([0, self.args.version])), peer)

    def on_upgrade(self, data, peer):
        why = frame_error(data) or ("" if len(data) in (11, 12) else
                                    "length %d, expected 12 (request) or 11 (announcement)" % len(data))
        if why:
            log("error", why="bad upgrade frame: " + why)
            return
        if len(data) == 12:
            self.upgrade_requests += 1
            if self.upgrade_requests <= self.args.restarts:
                self.answer(frame(CMD_STATUS, bytes([STATUS_RESTARTING])), peer)
            else:
                self.reset_transfer(None, None)
                self.answer(frame(CMD_STATUS, bytes([STATUS_READY])), peer)
            return
        chunks, image_crc = data[3], struct.unpack("<I", data[4:8])[0]
        if chunks == 0:
            log("error", why="announcement of an image with no chunks")
            return
        if self.args.duplicate and (chunks, image_crc) == (self.chunks, self.image_crc) and self.taken == 0:
            # The announcement of our doubled ready answer: already answered (twice).
            log("repeat", announcement=True)
            return
        self.reset_transfer(chunks, image_crc)
        log("announce", chunks=chunks, checksum=image_crc)
        self.answer(frame(CMD_STATUS, bytes([STATUS_NEXT_CHUNK])), peer)

    def chunk_error(self, data, n, expected):
        if len(data) < 9:
            return "chunk frame of %d bytes is too short" % len(data)
        why = frame_error(data)
        if why:
            return why
        length, actual = struct.unpack(">H", data[4:6])[0], len(data) - 9
        if length != actual:
            return "length field %d, but %d data bytes" % (length, actual)
        if self.chunks is None:
            return "no image announced"
        if not 1 <= n <= self.chunks:
            return "chunk %d outside 1..%d" % (n, self.chunks)
        if n != expected:
            return "chunk %d, expected %d" % (n, expected)
        if n < self.chunks and length != CHUNK_SIZE:
            return "chunk %d carries %d bytes, expected %d" % (n, length, CHUNK_SIZE)
        if not 1 <= length <= CHUNK_SIZE:
            return "last chunk carries %d bytes, expected 1..%d" % (length, CHUNK_SIZE)
        return None

    def on_chunk(self, data, peer):
        n, delay = data[3], self.args.ack_delay_ms
        if n == self.args.silent_at and not self.dropped_silent and self.chunks is not None:
            self.dropped_silent = True
            log("drop", chunk=n, why="--silent-at")
            return
        if n == self.args.fail_at:
            log("error", chunk=n, why="--fail-at")
            self.answer(frame(CMD_CHUNK_ACK, bytes([n, ACK_FAILED])), peer, delay)
            return
        if self.args.duplicate and 1 <= n <= self.taken and self.chunk_error(data, n, n) is None:
            # A copy sent for one of our doubled answers: that answer already went out twice, and
            # answering copies as well would multiply the chunks in flight with every round.
            start = (n - 1) * CHUNK_SIZE
            if data[6:-3] != self.payload[start:start + CHUNK_SIZE]:
                log("error", chunk=n, why="copy of chunk %d differs from the chunk taken" % n)
                self.answer(frame(CMD_CHUNK_ACK, bytes([n, ACK_FAILED])), peer, delay)
                return
            log("repeat", chunk=n, answered=False)
            return
        if self.taken and n == self.taken and self.chunk_error(data, n, self.taken) is None:
            log("repeat", chunk=n)  # our ack got lost: acknowledge again, keep the data once
            self.answer(frame(CMD_CHUNK_ACK, bytes([n, self.last_result])), peer, delay)
            return
        why = self.chunk_error(data, n, self.taken + 1)
        if why:
            log("error", chunk=n, why=why)
            self.answer(frame(CMD_CHUNK_ACK, bytes([n, ACK_FAILED])), peer, delay)
            return
        self.payload += data[6:-3]
        self.taken = n
        result = ACK_TAKEN
        if n == self.chunks:
            crc_ok = zlib.crc32(self.payload) & 0xFFFFFFFF == self.image_crc
            result = ACK_COMPLETE if crc_ok else ACK_FAILED
            log("complete", bytes=len(self.payload), crc_ok=crc_ok,
                checksum=zlib.crc32(self.payload) & 0xFFFFFFFF)
            if self.args.output:
                with open(self.args.output, "wb") as f:
                    f.write(self.payload)
        self.last_result = result
        self.answer(frame(CMD_CHUNK_ACK, bytes([n, result])), peer, delay)

    # --- control on stdin ---

    def control(self, line):
        """Handles one stdin line; returns False on quit."""
        words = line.split()
        if not words:
            return True
        arity = {"send": 1, "status": 1, "ack": 2, "version": 1, "quit": 0}
        try:
            cmd = words[0]
            if cmd not in arity:
                raise ValueError("unknown command (send, status, ack, version, quit)")
            if cmd == "quit":
                return False
            values, rest = words[1:1 + arity[cmd]], words[1 + arity[cmd]:]
            if len(values) != arity[cmd] or len(rest) not in (0, 2):
                raise ValueError("expected %s %d argument(s), optionally followed by ADDR PORT"
                                 % (cmd, arity[cmd]))
            dest = (rest[0], int(rest[1])) if rest else self.last_peer
            if dest is None:
                raise ValueError("no frame received yet: give ADDR PORT")
            if cmd == "send":
                data = bytes.fromhex(values[0])
            elif cmd == "status":
                data = frame(CMD_STATUS, bytes([byte_arg(values[0])]))
            elif cmd == "ack":
                data = frame(CMD_CHUNK_ACK, bytes([byte_arg(values[0]), byte_arg(values[1])]))
            else:
                data = frame(CMD_VERSION_REPLY, bytes([0, byte_arg(values[0])]))
            self.send(data, dest, note="stdin")
        except (ValueError, argparse.ArgumentTypeError, OSError) as e:
            log("error", why="bad control line %r: %s" % (line.strip(), e))
        return True


def main():
    parser = argparse.ArgumentParser(
        description="Simulated firmware-update target device (UDP port %d). "
                    "Runs only on the lan side of scripts/sandbox.sh (via in-lan.sh)." % DEVICE_PORT,
        epilog="Control on stdin: send HEX | status S | ack N R | version V, each optionally "
               "followed by ADDR PORT; quit. Logs JSON lines on stdout.")
    parser.add_argument("--address", required=True, help="the device's own address, e.g. 10.99.0.21")
    parser.add_argument("--prefix", type=int, default=24,
                        help="subnet prefix length, for the subnet broadcast address (default 24)")
    parser.add_argument("--version", type=byte_arg, default=0x21,
                        help="version byte, high nibble major, low nibble minor (hex 0x.. or decimal; default 0x21)")
    parser.add_argument("--restarts", type=int, default=0, metavar="N",
                        help="answer the first N upgrade requests with status 2 (restarting)")
    parser.add_argument("--output", metavar="FILE", help="write the received payload here when the last chunk arrives")
    parser.add_argument("--fail-at", type=int, metavar="K", help="answer chunk K with result 2 (failure)")
    parser.add_argument("--silent-at", type=int, metavar="K",
                        help="drop the first arrival of chunk K in each transfer (resends are answered)")
    parser.add_argument("--garbage", action="store_true", help="send 1-3 garbage datagrams before every answer")
    parser.add_argument("--duplicate", action="store_true",
                        help="send every answer twice, back to back; copies of frames already answered "
                             "are not answered again")
    parser.add_argument("--seed", type=int, default=1, help="seed for --garbage (default 1)")
    parser.add_argument("--ack-delay-ms", type=int, default=0, metavar="D", help="wait D ms before each chunk ack")
    parser.add_argument("--manual", action="store_true", help="log frames but send no automatic answers")
    args = parser.parse_args()
    require_lan_side("device_simulator.py")

    def stop(signum, _frame):
        raise SystemExit(0)
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)

    try:
        device = Device(args)
    except OSError as e:
        print("device_simulator.py: cannot bind %s:%d: %s" % (args.address, DEVICE_PORT, e), file=sys.stderr)
        sys.exit(1)
    log("listening", address=args.address, port=DEVICE_PORT, broadcasts=sorted(device.broadcasts))

    inputs = [device.bcast, device.ucast]
    try:
        os.fstat(0)
        inputs.append(0)
    except OSError:
        pass  # started with stdin closed
    pending_line = b""
    try:
        while True:
            readable, _, _ = select.select(inputs, [], [], device.next_timeout())
            for r in readable:
                if r == 0:
                    chunk = os.read(0, 4096)
                    if not chunk:
                        inputs.remove(0)  # EOF: keep running, only stop listening to stdin
                        continue
                    pending_line += chunk
                    while b"\n" in pending_line:
                        line, pending_line = pending_line.split(b"\n", 1)
                        if not device.control(line.decode(errors="replace")):
                            return
                else:
                    device.receive(r)
            device.flush_due()
    finally:
        log("stopped")


if __name__ == "__main__":
    main()
