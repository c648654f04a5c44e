#!/usr/bin/env bash
# Runs a command on the lan side of the sandbox (see sandbox.sh): where the update-server
# fixture and the simulated devices live. Refuses to run outside a sandbox.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/sandbox-lib.sh"
fwu_require_sandbox in-lan.sh
exec nsenter --net="$FWU_LAN_NETNS" -- "$@"
