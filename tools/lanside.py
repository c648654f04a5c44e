"""What the lan-side tools (the device simulator, the noise, the update-server fixture) share:
the ports, commands and values of the device protocol, the frame layout, the JSON-lines log,
and the check that they run on the sandbox's lan side and nowhere else."""

import json
import os
import sys

FRAME_START, FRAME_END = b"\xff\xee", b"\xef\xfe"
DEVICE_PORT = 9001  # devices listen here
TOOL_PORT = 4455  # the updater sends from and listens on this port

CMD_VERSION_QUERY, CMD_VERSION_REPLY = 0x61, 0x62
CMD_UPGRADE, CMD_STATUS, CMD_CHUNK, CMD_CHUNK_ACK = 0x81, 0x82, 0x83, 0x84
STATUS_NEXT_CHUNK, STATUS_RESTARTING, STATUS_READY = 1, 2, 3
ACK_COMPLETE, ACK_TAKEN, ACK_FAILED = 0, 1, 2


def checksum(body):
    return sum(body) & 0xFF


def frame(cmd, payload=b""):
    """FF EE, command, payload, the 8-bit sum of command and payload, EF FE."""
    body = bytes([cmd]) + payload
    return FRAME_START + body + bytes([checksum(body)]) + FRAME_END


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
