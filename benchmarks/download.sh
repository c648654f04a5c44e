#!/usr/bin/env bash
# Times the updater's firmware download of a large file and its peak memory, next to curl
# fetching the same file from the same server, inside the network sandbox (the script re-runs
# itself through scripts/sandbox.sh; it never touches a real network).
#
#   benchmarks/download.sh [--build DIR] [--size MIB] [--runs N] [--keep]
#
# The update-server fixture (tools/update_server.py, lan side, 10.99.0.1:80) offers
# http://<update host>/fw/firmware.bin, a file of --size MiB of random bytes. Each run starts
# the real program on its own Xvfb display, waits for its update check to enable the Upgrade
# button, clicks it with xdotool and waits for the trace "downloaded!!!!!". Reported per run:
#   updater   click -> "downloaded!!!!!" (the trace carries %{time boot}, the clock the
#             click is taken on), and the program's peak resident memory (VmHWM) before the
#             click and at the end
#   curl      curl -o of the same URL: its total time and its peak resident memory
# Both copies are compared with the served file, byte for byte. The run fails when the
# download raises the program's peak memory by half the file's size or more: the body must be
# streamed to the disk, never held whole.
#
# Options:
#   --build DIR   build directory with src/firmware-updater (default: build)
#   --size MIB    size of the firmware file (default 200)
#   --runs N      downloads by each client (default 3)
#   --keep        keep the work directory (traces, files)
#
# Needs Xvfb and xdotool (Debian: apt-get install xvfb xdotool), curl and GNU time.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/benchmarks/download.sh"
source "$root/scripts/sandbox-lib.sh"

build="$root/build"
size=200
runs=3
keep=false
args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --size) size=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --keep) keep=true; shift ;;
        -h|--help) fwu_usage "$self"; exit 0 ;;
        *) fwu_usage "$self" >&2; exit 2 ;;
    esac
done
[[ "$size" =~ ^[1-9][0-9]*$ ]] || { echo "download.sh: --size MIB, MIB >= 1" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "download.sh: --runs N, N >= 1" >&2; exit 2; }

# The program broadcasts to every local subnet: it only ever runs inside the sandbox.
fwu_enter_sandbox "$self" "${args[@]}"

program="$build/src/firmware-updater"
[ -x "$program" ] || { echo "download.sh: $program is missing: build first (cmake --build $build)" >&2; exit 2; }
for tool in Xvfb xdotool curl /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "download.sh: $tool is missing (apt-get install xvfb xdotool curl time)" >&2; exit 2; }
done

work=$(mktemp -d /tmp/fwu-download-bench.XXXXXX)
cleanup() {
    fwu_stop_all
    if $keep; then
        echo "work directory kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

fail() { echo "download.sh: $*" >&2; exit 1; }

# wait_for WHAT SECONDS COMMAND...: fails unless COMMAND succeeds within SECONDS.
wait_for() {
    local what=$1
    fwu_wait_for "${@:2}" || fail "timed out waiting for $what"
}

monotonic_ms() { python3 -c 'import time; print(int(time.monotonic() * 1000))'; }
vmhwm_kib() { sed -n 's/^VmHWM:[[:space:]]*\([0-9]*\) kB/\1/p' "/proc/$1/status"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

mkdir -p "$work/files/fw" "$work/runtime"
chmod 700 "$work/runtime"
served="$work/files/fw/firmware.bin"
head -c $((size * 1024 * 1024)) /dev/urandom >"$served"
firmware_url="http://$FWU_UPDATE_HOST/fw/firmware.bin"
printf '{"routes": {"/smart/getUniversalRom.php": {"body": "1.0#x#%s"}}}\n' "$firmware_url" >"$work/config.json"

fwu_start_update_server "$work/server.out" --config "$work/config.json" --root "$work/files" ||
    fail "timed out waiting for the update server"
fwu_start_xvfb 800x600x24 "$work" || fail "timed out waiting for Xvfb: $(cat "$work/xvfb.log")"

cat "$served" >/dev/null # both clients read it from the page cache

# One download by the program; sets p_ms (click to "downloaded!!!!!"), p_before and p_after
# (its peak resident memory in KiB before the click and at the end).
program_run() {
    local dir=$1
    mkdir -p "$dir"
    (cd "$dir" && QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/runtime" \
        QT_MESSAGE_PATTERN='%{time process} %{time boot} %{function}|%{message}' \
        exec "$program" 2>"$dir/trace.log" >/dev/null) &
    local program_pid=$!
    fwu_started "$program_pid"
    local window x y
    window=$(fwu_find_window "$program_pid") || fail "no window titled $FWU_WINDOW_TITLE: $(tail -n 5 "$dir/trace.log")"
    fwu_wait_update_check 20 "$dir/trace.log" || fail "timed out waiting for the update check"
    read -r x y <<<"$(fwu_upgrade_button "$window")"
    p_before=$(vmhwm_kib "$program_pid")
    local click
    click=$(monotonic_ms)
    xdotool mousemove --window "$window" "$x" "$y" click 1
    wait_for "the first progress trace (did the click reach the button?)" 10 grep -q '|bytes: ' "$dir/trace.log"
    wait_for "\"downloaded!!!!!\"" 600 grep -q '|downloaded!!!!!$' "$dir/trace.log"
    p_after=$(vmhwm_kib "$program_pid")
    fwu_stop "$program_pid"
    cmp -s "$served" "$dir/firmware.bin" || fail "the program's firmware.bin is not the served file"
    # %{time boot} is in ms of CLOCK_MONOTONIC, printed as a 32-bit count: compare modulo 2^32.
    local done_ms
    done_ms=$(awk '/\|downloaded!!!!!$/ { split($2, t, "."); print t[1] * 1000 + t[2]; exit }' "$dir/trace.log")
    p_ms=$(( (done_ms - click % 4294967296 + 4294967296) % 4294967296 ))
}

# One download by curl; sets c_ms (its total time) and c_rss (its peak resident memory, KiB).
curl_run() {
    local dir=$1
    mkdir -p "$dir"
    local seconds
    seconds=$(/usr/bin/time -f '%M' -o "$dir/rss" curl -sS -o "$dir/firmware.bin" -w '%{time_total}' "$firmware_url")
    cmp -s "$served" "$dir/firmware.bin" || fail "curl's copy is not the served file"
    c_ms=$(awk -v s="$seconds" 'BEGIN { printf "%d", s * 1000 }')
    c_rss=$(tail -n 1 "$dir/rss")
}

echo "Download of $size MiB from $firmware_url (lan side $FWU_SERVER_ADDRESS, over the sandbox's veth link)"
echo
printf '%-5s %16s %20s %18s %12s %16s\n' run "updater (ms)" "updater peak (MiB)" "before click" "curl (ms)" "curl peak (MiB)"
worst=0
growth=0
program_times=()
curl_times=()
for run in $(seq "$runs"); do
    program_run "$work/program.$run"
    curl_run "$work/curl.$run"
    $keep || rm -f "$work/program.$run/firmware.bin" "$work/curl.$run/firmware.bin"
    printf '%-5s %16s %20s %18s %12s %16s\n' "$run" "$p_ms" "$(mib "$p_after")" "$(mib "$p_before")" \
        "$c_ms" "$(mib "$c_rss")"
    program_times+=("$p_ms")
    curl_times+=("$c_ms")
    [ "$p_after" -le "$worst" ] || worst=$p_after
    [ $((p_after - p_before)) -le "$growth" ] || growth=$((p_after - p_before))
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
p_median=$(median "${program_times[@]}")
c_median=$(median "${curl_times[@]}")
echo
echo "median: updater $p_median ms ($(awk -v s="$size" -v t="$p_median" 'BEGIN { printf "%.0f", s * 1000 / t }') MiB/s)," \
    "curl $c_median ms ($(awk -v s="$size" -v t="$c_median" 'BEGIN { printf "%.0f", s * 1000 / t }') MiB/s)," \
    "ratio $(awk -v a="$p_median" -v b="$c_median" 'BEGIN { printf "%.2f", a / b }')"
echo "updater's highest peak: $(mib "$worst") MiB, at most $(mib "$growth") MiB above its peak before the click," \
    "for a $size MiB body;" \
    "trace of the last run: $(wc -l <"$work/program.$runs/trace.log") lines"
if [ "$growth" -ge $((size * 1024 / 2)) ]; then
    fail "the download raised the program's peak memory by half the body's size: the body is held in memory"
fi
