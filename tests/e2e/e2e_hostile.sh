#!/usr/bin/env bash
# End to end on a hostile network: the whole upgrade of e2e_upgrade.sh (the real program under
# Xvfb, its Upgrade button clicked with xdotool), while both devices send junk before every
# answer and every answer twice, and foreign peers at 10.99.0.27-29 send the program garbage,
# truncated frames, unknown commands, chunk requests, acknowledgements of every result and
# version replies (tools/lan_noise.py). The device must still receive the image byte for byte,
# answer no chunk with a failure, and the program must live through it. Screenshots, the
# program's trace, the device's log and the noise summary go to $FWU_ARTIFACTS (hostile-*).
set -euo pipefail
: "${FWU_SOURCE_DIR:?}"
source "$FWU_SOURCE_DIR/scripts/sandbox-lib.sh"
fwu_require_sandbox e2e_hostile.sh
: "${FWU_PROGRAM:?}" "${FWU_ARTIFACTS:?}"
exec "$FWU_SOURCE_DIR/scripts/demo.sh" "$FWU_PROGRAM" --check --noise --device-args "--garbage --duplicate" \
    --name hostile --out "$FWU_ARTIFACTS"
