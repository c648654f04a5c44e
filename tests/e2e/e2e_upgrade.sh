#!/usr/bin/env bash
# End to end: the real program under Xvfb, with the update-server fixture and simulated
# devices, its Upgrade button clicked with xdotool; the device must receive the image byte for
# byte. The flow is scripts/demo.sh's; screenshots go to $FWU_ARTIFACTS (e2e-before.png,
# e2e-after.png) together with the program's trace and the device's log.
set -euo pipefail
: "${FWU_SOURCE_DIR:?}"
source "$FWU_SOURCE_DIR/scripts/sandbox-lib.sh"
fwu_require_sandbox e2e_upgrade.sh
: "${FWU_PROGRAM:?}" "${FWU_ARTIFACTS:?}"
exec "$FWU_SOURCE_DIR/scripts/demo.sh" "$FWU_PROGRAM" --check --name e2e --out "$FWU_ARTIFACTS"
