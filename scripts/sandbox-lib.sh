# shellcheck shell=bash
# Sourced by every script that runs the program, the fixture or a simulated device: they run
# inside the network sandbox of scripts/sandbox.sh and nowhere else. Also the pieces those
# scripts share: waiting, their background processes, the fixture, Xvfb and the Upgrade click.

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

# fwu_usage SCRIPT: the script's header comment, from its second line to "set -euo".
fwu_usage() {
    sed -n '2,/^set -euo/p' "$1" | sed '$d; s/^# \{0,1\}//'
}

# fwu_wait_for SECONDS COMMAND [ARG]...: runs COMMAND until it succeeds; status 1 once SECONDS
# have passed (0: no limit). COMMAND may end the script itself, e.g. when what it waits on died.
fwu_wait_for() {
    local limit=$1 deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$limit" -eq 0 ] || [ "$SECONDS" -le "$deadline" ] || return 1
        sleep 0.02
    done
}

# Our background processes: fwu_started PID after starting one; fwu_stop ends them by their id,
# fwu_stop_all (on the way out) all that are left.
fwu_pids=()

fwu_started() {
    fwu_pids+=("$@")
}

# fwu_forget PID...: the caller has waited for these itself.
fwu_forget() {
    local gone pid kept=()
    for pid in "${fwu_pids[@]}"; do
        for gone in "$@"; do
            [ "$pid" != "$gone" ] || continue 2
        done
        kept+=("$pid")
    done
    fwu_pids=("${kept[@]}")
}

# fwu_stop PID...: SIGTERM, then waits for each.
fwu_stop() {
    local pid
    for pid in "$@"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "$@"; do
        wait "$pid" 2>/dev/null || true
    done
    fwu_forget "$@"
}

fwu_stop_all() {
    fwu_stop "${fwu_pids[@]}"
}

# fwu_make_work: a fresh folder in $work that goes, together with every background process
# still running (fwu_started), when the script ends.
fwu_make_work() {
    work=$(mktemp -d)
    trap 'fwu_stop_all; rm -rf "$work"' EXIT
}

# fwu_start_update_server OUT [ARG]...: the update-server fixture on the lan side at the update
# host's address, port 80, with ARGs (--config ...); its stdout goes to OUT, its stderr where
# the caller's goes. Status 1 if it did not say "listening" within 20 s.
fwu_start_update_server() {
    local out=$1
    shift
    "$_fwu_scripts/in-lan.sh" python3 "$_fwu_scripts/../tools/update_server.py" \
        --bind "$FWU_SERVER_ADDRESS" --port 80 "$@" </dev/null >"$out" &
    fwu_started $!
    fwu_wait_for 20 grep -qs listening "$out"
}

# fwu_start_xvfb WxHxDEPTH DIR: a hidden X screen of that size; exports its DISPLAY. It writes
# DIR/display and its log DIR/xvfb.log. Status 1 if it gave no display number within 10 s.
#
# In the sandbox's fresh network Xvfb always takes display :0: its abstract socket
# @/tmp/.X11-unix/X0 belongs to that network alone, and clients (xcb, hence Qt, xdotool,
# import) try it first. But Xvfb would also bind the file socket /tmp/.X11-unix/X0 and compile
# its keymap to /var/lib/xkb/server-0.xkm (/tmp/server-0.xkm in a user namespace), paths that
# every sandbox and the machine share, and an X server unlinks whatever is there, when it
# starts and when it ends: a display in another sandbox, or the desktop's own :0, would lose
# its socket and stop taking clients after its next reset. So Xvfb gets a mount namespace of
# its own with an empty /tmp and an empty keymap directory, and no file socket at all. The rest
# of the sandbox keeps the machine's /tmp, where demo.sh --display finds the user's display.
# DIR may lie under /tmp: its files are opened out here. exec: fwu_stop ends Xvfb itself.
fwu_start_xvfb() {
    unshare --mount --propagation private -- sh -c '
        mount -t tmpfs fwu-xvfb-tmp /tmp &&
        { [ ! -d /var/lib/xkb ] || mount -t tmpfs fwu-xvfb-xkb /var/lib/xkb; } &&
        exec Xvfb "$@"' Xvfb -displayfd 3 -screen 0 "$1" -nolisten tcp -nolisten unix \
        3>"$2/display" 2>"$2/xvfb.log" &
    fwu_started $!
    fwu_wait_for 10 grep -qsE '^[0-9]+$' "$2/display" || return 1
    DISPLAY=:$(head -n 1 "$2/display")
    export DISPLAY
}

# The program's window title, as xdotool sees it on $DISPLAY.
FWU_WINDOW_TITLE=一键升级最新固件

# fwu_find_window PID: prints the id of the program's visible window (waits up to 20 s);
# status 1 if there is none, 2 if the program ended.
fwu_find_window() {
    local candidate window=
    for _ in $(seq 200); do
        for candidate in $(xdotool search --onlyvisible --pid "$1" 2>/dev/null || true); do
            [ "$(xdotool getwindowname "$candidate" 2>/dev/null)" = "$FWU_WINDOW_TITLE" ] && window=$candidate
        done
        [ -z "$window" ] || { echo "$window"; return 0; }
        kill -0 "$1" 2>/dev/null || return 2
        sleep 0.1
    done
    return 1
}

# fwu_wait_update_check SECONDS TRACE: waits for the update check to enable the Upgrade button,
# which it does right after tracing the reply's field list. TRACE is the program's stderr with
# QT_MESSAGE_PATTERN ending in '%{function}|%{message}'.
fwu_wait_update_check() {
    fwu_wait_for "$1" grep -qsE 'replyFinished\|\(' "$2"
}

# fwu_window_size WINDOW: prints "WIDTH HEIGHT" of the window in device pixels.
fwu_window_size() {
    local geometry
    geometry=$(xdotool getwindowgeometry --shell "$1")
    echo "$(sed -n 's/^WIDTH=//p' <<<"$geometry") $(sed -n 's/^HEIGHT=//p' <<<"$geometry")"
}

# fwu_upgrade_button WINDOW: prints "X Y", a point on the Upgrade button in the window, for
# xdotool mousemove --window WINDOW X Y click 1 (worked out first, so that a click can be timed).
fwu_upgrade_button() {
    local width height
    read -r width height <<<"$(fwu_window_size "$1")"
    # The button lies at x 20..521, y 20..81 of the central widget, which sits below the menu
    # bar and the tool bar; the window is 554 x 255 at scale 1.
    echo "$((270 * (width * 1000 / 554) / 1000)) $((67 * (height * 1000 / 255) / 1000))"
}
