#!/usr/bin/env python3
"""Writes a firmware image for the updater and the device simulator.

Layout of the image:
    4 bytes  signature 83 38 12 34
    4 bytes  image checksum, least significant byte first
    N bytes  payload (what the device receives, in 1024-byte chunks)

The image checksum is the CRC-32 of the payload (zlib.crc32, the same CRC as zip and PNG),
as an unsigned 32-bit number. The updater only forwards it to the device, which checks it.
Prints one JSON line describing the image.
"""

import argparse
import json
import random
import sys
import zlib

SIGNATURE = bytes([0x83, 0x38, 0x12, 0x34])
CHUNK_SIZE = 1024
MAX_CHUNKS = 255  # the chunk count travels in one byte


def image_checksum(payload):
    return zlib.crc32(payload) & 0xFFFFFFFF


def main():
    parser = argparse.ArgumentParser(
        description="Write a firmware image: signature 83 38 12 34, the payload's CRC-32 "
                    "(4 bytes, least significant first), then the payload.")
    parser.add_argument("output", help="image file to write")
    source = parser.add_mutually_exclusive_group()
    source.add_argument("--size", type=int, default=2500, help="random payload of N bytes (default 2500)")
    source.add_argument("--payload", metavar="FILE", help="take the payload from FILE")
    parser.add_argument("--seed", type=int, default=1, help="seed for the random payload (default 1)")
    parser.add_argument("--checksum", metavar="HEX|bad",
                        help="write this checksum (hex) instead of the payload's CRC-32; "
                             "'bad' writes one that does not match")
    parser.add_argument("--signature", metavar="HEX", default=SIGNATURE.hex(),
                        help="signature bytes (default 83381234), to make images the updater must refuse")
    args = parser.parse_args()

    if args.payload:
        with open(args.payload, "rb") as f:
            payload = f.read()
    else:
        if args.size < 0:
            parser.error("--size must not be negative")
        payload = random.Random(args.seed).randbytes(args.size)

    crc = image_checksum(payload)
    if args.checksum is None:
        stored = crc
    elif args.checksum == "bad":
        stored = (crc + 1) & 0xFFFFFFFF
    else:
        try:
            stored = int(args.checksum, 16)
        except ValueError:
            parser.error("--checksum takes a hex number or 'bad'")
        if not 0 <= stored <= 0xFFFFFFFF:
            parser.error("--checksum must fit in 32 bits")
    try:
        signature = bytes.fromhex(args.signature)
    except ValueError:
        parser.error("--signature takes hex bytes, e.g. 83381234")

    chunks = (len(payload) + CHUNK_SIZE - 1) // CHUNK_SIZE
    if chunks > MAX_CHUNKS:
        print("make_firmware.py: warning: %d bytes need %d chunks; a device accepts at most %d "
              "(%d bytes)" % (len(payload), chunks, MAX_CHUNKS, MAX_CHUNKS * CHUNK_SIZE), file=sys.stderr)
    if not payload:
        print("make_firmware.py: warning: empty payload", file=sys.stderr)

    with open(args.output, "wb") as f:
        f.write(signature + stored.to_bytes(4, "little") + payload)
    print(json.dumps({"output": args.output, "payload_bytes": len(payload), "chunks": chunks,
                      "checksum": stored, "checksum_ok": stored == crc}))


if __name__ == "__main__":
    main()
