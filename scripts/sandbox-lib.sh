# Sourced by every script that runs the program, the fixture or a simulated device: they run
# inside the network sandbox of scripts/sandbox.sh and nowhere else.

_fwu_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

fwu_inside_sandbox() {
    [ -n "${FWU_SANDBOX:-}" ] && [ -n "${FWU_LAN_NETNS:-}" ] \
        && [ "$(readlink /proc/self/ns/net)" = "$FWU_SANDBOX" ]
}

# fwu_require_sandbox NAME: refuses to go on outside the sandbox.
fwu_require_sandbox() {
    fwu_inside_sandbox && return 0
    echo "$1: refusing to run outside the network sandbox; run it through scripts/sandbox.sh (ctest does)" >&2
    exit 2
}

# fwu_enter_sandbox SCRIPT [ARG]...: runs SCRIPT again inside a sandbox of its own, unless this
# already is one; refuses if the sandbox could not be entered.
fwu_enter_sandbox() {
    fwu_inside_sandbox && return 0
    [ -z "${FWU_ENTERING_SANDBOX:-}" ] || fwu_require_sandbox "$(basename "$1")"
    export FWU_ENTERING_SANDBOX=1
    exec "$_fwu_scripts/sandbox.sh" -- "$@"
}
