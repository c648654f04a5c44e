"""What the lan-side tools (the device simulator, the noise) share: the frame layout, the
JSON-lines log, and the check that they run on the sandbox's lan side and nowhere else."""

import json
import os
import sys


def checksum(body):
    return sum(body) & 0xFF


def frame(cmd, payload=b""):
    """FF EE, command, payload, the 8-bit sum of command and payload, EF FE."""
    body = bytes([cmd]) + payload
    return b"\xff\xee" + body + bytes([checksum(body)]) + b"\xef\xfe"


def log(event, **fields):
    print(json.dumps({"event": event, **fields}), flush=True)


def require_lan_side(tool):
    """Exits unless this process runs on the lan side of scripts/sandbox.sh."""
    lan = os.environ.get("FWU_LAN_NETNS")
    try:
        inside = bool(lan and os.environ.get("FWU_SANDBOX")
                      and os.readlink("/proc/self/ns/net") == os.readlink(lan))
    except OSError:
        inside = False
    if not inside:
        print("%s: refusing to run outside the sandbox's lan side; start it as\n"
              "  scripts/sandbox.sh bash -c 'in-lan.sh python3 tools/%s ...'" % (tool, tool),
              file=sys.stderr)
        sys.exit(2)
