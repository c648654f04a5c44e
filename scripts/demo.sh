#!/usr/bin/env bash
# A whole firmware upgrade, as a user sees it: the real program, a local update server and two
# simulated devices, all inside the network sandbox (scripts/sandbox.sh), so nothing reaches a
# real network. The Upgrade button is clicked for real (xdotool) once the update check has
# enabled it; screenshots of the window are taken before the click and after the upgrade.
#
#   scripts/demo.sh [PROGRAM] [--out DIR] [--display] [--hold SECONDS] [--name NAME] [--check]
#                   [--device-args "ARGS"] [--noise]
#
#   PROGRAM        the updater to run (default: $FWU_PROGRAM, else build/src/firmware-updater);
#                  nothing is built here
#   --out DIR      where the screenshots and logs go (default ./demo-output)
#   --display      show the window on your own $DISPLAY instead of a hidden Xvfb screen; the
#                  mouse pointer is moved to click the button. A local display only (its socket
#                  under /tmp/.X11-unix): the program runs in the sandbox's own network.
#   --hold SECONDS keep the window open this long after the upgrade (default 0, 10 with --display)
#   --name NAME    screenshot names: NAME-before.png, NAME-after.png (default "demo")
#   --check        exit with status 1 unless everything went as it should (used by the tests)
#   --device-args "ARGS"
#                  more options for both simulated devices, split at spaces, e.g.
#                  "--garbage --duplicate" (see tools/README.md)
#   --noise        a hostile LAN as well: tools/lan_noise.py sends the program garbage, truncated
#                  frames, chunk requests, acknowledgements and version replies from 10.99.0.27-29
#                  for the whole upgrade; its summary is printed at the end
#
# Needs: python3, xdotool, ImageMagick's import, Xvfb (without --display), a CJK font for the
# window's texts (Debian: xdotool imagemagick xvfb fonts-noto-cjk).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
all_args=("$@")
source "$here/sandbox-lib.sh"

program=${FWU_PROGRAM:-$root/build/src/firmware-updater}
out=./demo-output
use_display=0
hold=
name=demo
check=0
device_args=()
noise=0
while [ $# -gt 0 ]; do
    case "$1" in
        --out) out=$2; shift 2 ;;
        --display) use_display=1; shift ;;
        --hold) hold=$2; shift 2 ;;
        --name) name=$2; shift 2 ;;
        --check) check=1; shift ;;
        --device-args) read -r -a device_args <<<"$2"; shift 2 ;;
        --noise) noise=1; shift ;;
        -h | --help) fwu_usage "${BASH_SOURCE[0]}"; exit 0 ;;
        -*) echo "demo.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
        *) program=$1; shift ;;
    esac
done
[ -n "$hold" ] || hold=$((use_display ? 10 : 0))

fwu_enter_sandbox "${BASH_SOURCE[0]}" "${all_args[@]}"

say() { printf '==> [%3ds] %s\n' "$SECONDS" "$*"; }
die() { echo "demo.sh: $*" >&2; exit 1; }

[ -x "$program" ] || die "no program at $program (build it, or give its path)"
program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program")
needed=(python3 xdotool import)
[ "$use_display" = 1 ] || needed+=(Xvfb)
for tool in "${needed[@]}"; do
    command -v "$tool" >/dev/null || die "$tool is missing (Debian packages: xdotool imagemagick xvfb)"
done
if [ "$use_display" = 1 ] && [ -z "${DISPLAY:-}" ]; then
    die "--display needs \$DISPLAY"
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

work=$(mktemp -d /tmp/fwu-demo.XXXXXX)
cleanup() {
    local status=$?
    fwu_stop_all
    # Keep every log of a run that went wrong.
    if [ "$status" != 0 ]; then
        mkdir -p "$out/$name-logs"
        cp "$work"/*.log "$work"/*.out "$work"/*.err "$out/$name-logs/" 2>/dev/null || true
        echo "demo.sh: logs kept in $out/$name-logs" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# The firmware the update server offers: 100,000 random bytes, 98 chunks.
mkdir -p "$work/server/fw" "$work/pc"
python3 "$root/tools/make_firmware.py" "$work/server/fw/firmware.bin" --size 100000 --seed 42 >"$work/image.json"
tail -c +9 "$work/server/fw/firmware.bin" >"$work/payload.bin"
payload_bytes=$(stat -c %s "$work/payload.bin")

# The download comes in slices, so that its progress can be watched.
cat >"$work/server/config.json" <<EOF
{"routes": {
    "/smart/getUniversalRom.php": {"body": "2.4.1#-#http://$FWU_UPDATE_HOST/fw/firmware.bin"},
    "/fw/firmware.bin": {"body_file": "fw/firmware.bin", "chunk_size": 8192, "chunk_delay_ms": 40}}}
EOF
say "update server at $FWU_SERVER_ADDRESS offers version 2.4.1 ($payload_bytes bytes of payload)"
fwu_start_update_server "$work/server.out" --config "$work/server/config.json" --root "$work/server" \
    --log "$work/requests.log" 2>"$work/server.err" || die "the update server did not start: $(cat "$work/server.err")"

# Two devices with different firmware versions; each answers the upgrade request, and the
# program upgrades the one whose ready answer it takes last.
versions=(0x21 0x13)
for k in 1 2; do
    in-lan.sh python3 "$root/tools/device_simulator.py" --address "${FWU_DEVICE_BASE}$k" \
        --version "${versions[k - 1]}" --ack-delay-ms 10 --output "$work/device$k.bin" \
        ${device_args[@]+"${device_args[@]}"} </dev/null >"$work/device$k.log" 2>"$work/device$k.err" &
    fwu_started $!
done
for k in 1 2; do
    fwu_wait_for 10 grep -qsE -- '"event": "listening"' "$work/device$k.log" ||
        die "device $k did not start: $(cat "$work/device$k.err")"
    say "device $k at ${FWU_DEVICE_BASE}$k, firmware version byte ${versions[k - 1]}"
done

# Foreign peers that send the program everything but a ready or restarting status; they run
# until stopped below, well past any of the waits that follow.
if [ "$noise" = 1 ]; then
    in-lan.sh python3 "$root/tools/lan_noise.py" --rate 300 --duration 240 --count 72000 \
        </dev/null >"$work/noise.log" 2>"$work/noise.err" &
    noise_pid=$!
    fwu_started "$noise_pid"
    fwu_wait_for 10 grep -qsE -- '"event": "started"' "$work/noise.log" || die "the noise did not start: $(cat "$work/noise.err")"
    say "noise from 10.99.0.27-29 to the program, 300 datagrams a second"
fi

if [ "$use_display" = 0 ]; then
    fwu_start_xvfb 1024x768x24 "$work" || die "Xvfb did not start: $(cat "$work/xvfb.log")"
fi

# Every trace line names its function, so the update check's field list can be told apart.
say "starting $program on display $DISPLAY"
(cd "$work/pc" && QT_QPA_PLATFORM=xcb QT_MESSAGE_PATTERN='%{function}|%{message}' exec "$program") \
    </dev/null >"$work/program.out" 2>"$work/program.log" &
program_pid=$!
fwu_started "$program_pid"

window=$(fwu_find_window "$program_pid") || case $? in
    2) die "the program ended: $(tail -n 5 "$work/program.log")" ;;
    *) die "no window titled $FWU_WINDOW_TITLE" ;;
esac

fwu_wait_update_check 20 "$work/program.log" || die "the update check did not succeed"
sleep 1
import -window "$window" "$out/$name-before.png"

read -r click_x click_y <<<"$(fwu_upgrade_button "$window")"
say "clicking Upgrade at ($click_x, $click_y) in window $window"
xdotool mousemove --window "$window" "$click_x" "$click_y" click 1

fwu_wait_for 10 grep -qsE -- '^GET /fw/firmware.bin 200' "$work/requests.log" || die "the click started no download"
say "downloading firmware.bin"
fwu_wait_for 30 grep -qsE -- 'downloaded!!!!!' "$work/program.log" || die "the download did not finish"
say "download finished; upgrade request sent"
fwu_wait_for 60 grep -qsE -- '"event": "complete"' "$work/device1.log" "$work/device2.log" ||
    die "no device received the whole image"
say "a device has the whole image; it answers AckComplete"
fwu_wait_for 10 grep -qsE -- '\|0x84: 0$' "$work/program.log" || die "the program did not take the device's AckComplete"
sleep 1
import -window "$window" "$out/$name-after.png"
if [ "$noise" = 1 ]; then
    fwu_stop "$noise_pid"
fi

# Summary.
problems=()
completed=()
for k in 1 2; do
    grep -q '"event": "complete"' "$work/device$k.log" && completed+=("$k")
done
[ "${#completed[@]}" = 1 ] || problems+=("${#completed[@]} devices completed an upgrade, expected 1")
upgraded=${completed[0]:-1}
complete_line=$(grep '"event": "complete"' "$work/device$upgraded.log" | tail -n 1)
received_bytes=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["bytes"])' "$complete_line")
crc_ok=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["crc_ok"])' "$complete_line")
if cmp -s "$work/payload.bin" "$work/device$upgraded.bin"; then
    identical=yes
else
    identical=no
    problems+=("device $upgraded received a payload that differs from the image")
fi
[ "$crc_ok" = True ] || problems+=("device $upgraded found the image checksum wrong")
errors=$(grep -c '"event": "error"' "$work/device$upgraded.log" || true)
[ "$errors" = 0 ] || problems+=("device $upgraded logged $errors error(s), e.g. $(grep -m 1 '"event": "error"' "$work/device$upgraded.log")")
kill -0 "$program_pid" 2>/dev/null || problems+=("the program ended before the upgrade was over")
if [ "$noise" = 1 ]; then
    noise_summary=$(grep '"event": "summary"' "$work/noise.log" || true)
    noise_sent=$(sed -n 's/.*"sent": \([0-9]*\).*/\1/p' <<<"$noise_summary")
    noise_sent=${noise_sent:-0}
    [[ "$noise_summary" == *'"stopped_by": "signal"'* ]] ||
        problems+=("the noise did not last the whole upgrade: ${noise_summary:-no summary}")
    [ "$noise_sent" -gt 0 ] || problems+=("the noise sent nothing")
    cp "$work/noise.log" "$out/$name-noise.log"
fi
seen=$(grep -oE '^MainWindow::processPendingDatagrams\|"[0-9]+\.[0-9]+"$' "$work/program.log" |
    cut -d'"' -f2 | sort -u | paste -sd' ' || true)
for version in 2.1 1.3; do
    [[ " $seen " == *" $version "* ]] || problems+=("the window never showed device version $version")
done
for shot in before after; do
    [ -s "$out/$name-$shot.png" ] || problems+=("no screenshot $name-$shot.png")
done
cp "$work/program.log" "$out/$name-program.log"
cp "$work/device$upgraded.log" "$out/$name-device.log"

echo
echo "Device versions seen:     $seen (newest offered: 2.4.1)"
echo "Device upgraded:          $upgraded at ${FWU_DEVICE_BASE}$upgraded"
echo "Bytes transferred:        $received_bytes of $payload_bytes"
echo "Payload identical:        $identical (device checksum ok: $crc_ok)"
[ "$noise" = 0 ] || echo "Noise datagrams:          $noise_sent $(sed -n 's/.*"kinds": \({[^}]*}\).*/\1/p' <<<"$noise_summary")"
echo "Screenshots:              $out/$name-before.png, $out/$name-after.png"
for problem in "${problems[@]}"; do
    echo "PROBLEM: $problem"
done

if [ "$hold" -gt 0 ]; then
    say "keeping the window open for $hold s"
    sleep "$hold"
fi
if [ "$check" = 1 ] && [ "${#problems[@]}" -gt 0 ]; then
    exit 1
fi
exit 0
