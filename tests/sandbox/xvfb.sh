#!/usr/bin/env bash
# The X servers that scripts start in the sandbox (fwu_start_xvfb) keep to their sandbox.
#
#   tests/sandbox/xvfb.sh machine-tmp | side-by-side
#
# machine-tmp   a display started, used and stopped in a sandbox leaves the machine's /tmp as
#               it was: a desktop's socket /tmp/.X11-unix/X0 keeps its inode, no
#               /tmp/.X11-unix appears where there was none, no /tmp/.X<n>-lock, nothing else;
#               the machine's keymap directory /var/lib/xkb neither. The display takes clients
#               and is gone once fwu_stop has ended it.
# side-by-side  two sandboxes, each with its display (both are :0, each in its own network);
#               whichever ends first, the other's display still takes new clients, also after
#               the resets that each last client's leaving causes.
#
# It starts scripts/sandbox.sh itself, once per display (sandbox.sh does not nest: run it
# outside any sandbox). First it enters a mount namespace of its own whose /tmp (and
# /var/lib/xkb) is an empty tmpfs that plays the machine's: the machine's own is never
# touched, whatever the X server does, and runs side by side do not see each other's.
set -euo pipefail

self=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd -P)/$(basename "${BASH_SOURCE[0]}")
root=$(cd "$(dirname "$self")/../.." && pwd -P)
source "$root/scripts/sandbox-lib.sh"

fail() { echo "xvfb.sh: $*" >&2; exit 1; }

# In a sandbox: --display NAME DIR starts a display and checks it takes clients, touches
# DIR/NAME.up, waits for DIR/NAME.go, then checks it takes clients again and stops it. With
# --stop-check, the display must be gone once fwu_stop has ended it.
if [ "${1:-}" = --display ]; then
    name=$2 dir=$3 stop_check=${4:-}
    fwu_require_sandbox xvfb.sh
    trap fwu_stop_all EXIT
    mkdir "$dir/$name"
    fwu_start_xvfb 320x240x24 "$dir/$name" || fail "$name: no display: $(cat "$dir/$name/xvfb.log")"
    # Each client's leaving resets the server; a hung client fails the check, not the test run.
    clients() {
        local k geometry
        for k in 1 2 3; do
            geometry=$(timeout 10 xdotool getdisplaygeometry) ||
                fail "$name: client $k $1 could not use $DISPLAY"
            [ "$geometry" = "320 240" ] || fail "$name: $DISPLAY is not this display ($geometry)"
        done
    }
    clients "after the start"
    touch "$dir/$name.up"
    fwu_wait_for 90 test -e "$dir/$name.go" || fail "$name: never told to go on"
    clients "$(cat "$dir/$name.go")"
    if [ "$stop_check" = --stop-check ]; then
        fwu_stop_all
        ! timeout 10 xdotool getdisplaygeometry >/dev/null 2>&1 || fail "$name: $DISPLAY still answers after fwu_stop"
    fi
    exit 0
fi

case "${1:-}" in
    machine-tmp | side-by-side) ;;
    *) fwu_usage "$self" >&2; exit 2 ;;
esac
command -v xdotool >/dev/null || fail "xdotool is missing (scripts/setup.sh installs it)"

# The machine's /tmp and /var/lib/xkb, played by tmpfs in a mount namespace of our own. The
# tree this runs from may itself lie under /tmp: it is bound back in from the real /tmp.
if [ -z "${FWU_XVFB_TEST_TMP:-}" ]; then
    userns=()
    [ "$(id -u)" -eq 0 ] || userns=(--user --map-root-user)
    FWU_XVFB_TEST_TMP=1 exec unshare "${userns[@]}" --mount --propagation private -- "$self" "$@"
fi
exec 9</tmp
mount -t tmpfs fwu-test-tmp /tmp
case "$root" in
    /tmp/*)
        # Not canonicalized: mount would resolve the fd's path to /tmp, the new one.
        mkdir -p "$root"
        mount --no-canonicalize --rbind "/proc/$$/fd/9/${root#/tmp/}" "$root" ;;
esac
exec 9<&-
[ ! -d /var/lib/xkb ] || mount -t tmpfs fwu-test-xkb /var/lib/xkb

work=$(mktemp -d /tmp/fwu-xvfb-test.XXXXXX)
sandboxes=()
round=
cleanup() {
    # Sandboxes still running end on their own, within their waits' limits, once told to go on.
    local name pid
    [ -z "$round" ] || for name in only earlier later; do touch "$round/$name.go" 2>/dev/null || true; done
    for pid in "${sandboxes[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# start_display NAME: a sandbox with display NAME of this round; status 1 unless it is up.
start_display() {
    "$root/scripts/sandbox.sh" -- "$self" --display "$1" "$round" >"$round/$1.log" 2>&1 &
    sandboxes+=($!)
    fwu_wait_for 30 test -e "$round/$1.up" -o ! -e "/proc/$!" || true
    [ -e "$round/$1.up" ]
}

# go_on NAME WHEN: lets display NAME go on with its last clients, WHEN being their moment.
go_on() {
    echo "$2" >"$round/$1.go.new"
    mv "$round/$1.go.new" "$round/$1.go"
}

# What the machine's /tmp and /var/lib/xkb hold, but for our work directory (and the tree
# bound back in, another file system).
machine_state() {
    local places=(/tmp)
    [ ! -d /var/lib/xkb ] || places+=(/var/lib/xkb)
    find "${places[@]}" -xdev -path "$work" -prune -o -printf '%i %y %m %p\n' | sort
}

# The machines: one with a desktop on display :0 (its socket and a keymap file of the names
# Xvfb's :0 would use, nobody's but the desktop's), one without any X server.
desktop_on_0() {
    mkdir -m 1777 /tmp/.X11-unix
    python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' /tmp/.X11-unix/X0
    [ ! -d /var/lib/xkb ] || echo desktop >/var/lib/xkb/server-0.xkm
}
no_x_server() { :; }

if [ "$1" = machine-tmp ]; then
    for machine in desktop_on_0 no_x_server; do
        rm -rf /tmp/.X11-unix /var/lib/xkb/server-0.xkm
        "$machine"
        before=$(machine_state)
        round="$work/$machine"
        mkdir "$round"
        go_on only "after the other clients"
        "$root/scripts/sandbox.sh" -- "$self" --display only "$round" --stop-check >"$round/only.log" 2>&1 ||
            fail "$machine: the sandboxed display failed: $(cat "$round/only.log")"
        after=$(machine_state)
        [ "$before" = "$after" ] || fail "$machine: the machine's /tmp or /var/lib/xkb changed:
$(diff <(echo "$before") <(echo "$after") || true)"
        echo "$machine: the machine's /tmp and /var/lib/xkb are as they were"
    done
    exit 0
fi

# side-by-side: the display started earlier, then the later one; one of them ends, and the
# other must take clients after that.
for ends_first in earlier later; do
    [ "$ends_first" = earlier ] && survivor=later || survivor=earlier
    round="$work/$ends_first-ends-first"
    mkdir "$round"
    declare -A pid=()
    for name in earlier later; do
        start_display "$name" || fail "no $name display: $(cat "$round/$name.log")"
        pid[$name]=${sandboxes[-1]}
    done
    go_on "$ends_first" "while $survivor's display runs"
    wait "${pid[$ends_first]}" || fail "$ends_first's display failed while both ran: $(cat "$round/$ends_first.log")"
    go_on "$survivor" "after $ends_first's display ended"
    wait "${pid[$survivor]}" ||
        fail "$survivor's display failed once $ends_first's had ended: $(cat "$round/$survivor.log")"
    echo "$ends_first ends first: $survivor's display kept taking clients"
done
