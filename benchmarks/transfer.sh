#!/usr/bin/env bash
# Times the updater's transfer of a whole image to a device and compares it with the limit
# of the protocol, over the network sandbox's veth link (the script re-runs itself through
# scripts/sandbox.sh; it never touches a real network).
#
#   benchmarks/transfer.sh [--build DIR] [--runs N] [--chunks N] [--device ADDR] [--pin]
#                          [--profile perf|callgrind] [--keep] [--verbose]
#
# Two kinds of transfer of a --chunks x 1024-byte image, to a responder of ours (lan side,
# C++, plain sockets) that plays the device without any delay:
#   limit    our stop-and-wait sender (pc side): 1033-byte chunk frames against 8-byte
#            acknowledgements and nothing else; the fastest this protocol goes on this link
#   updater  the real program (offscreen): the responder answers its version query with
#            "ready", the program reads firmware.bin from its working directory, announces
#            it, and the chunks follow
# They take turns, run by run, so that both see the same machine; this is done twice, with the
# program's debug trace (stderr) sent to /dev/null and written to a file. The responder times,
# on its side of the link:
#   transfer    announcement received -> last chunk received (one value per run)
#   turnaround  acknowledgement sent -> next chunk received (every chunk but the first)
# The script reports medians and 90th percentiles, and the program's medians as ratios to the
# limit's. The payload that the program sent is compared with the image's, byte for byte.
#
# Options:
#   --build DIR     build directory with src/firmware-updater and benchmarks/ (default: build)
#   --runs N        transfers per measurement (default 10)
#   --chunks N      chunks per image, 1..255 (default 255)
#   --device ADDR   the responder's address, one of the sandbox's 10.99.0.21..29 (default .21)
#   --pin           keep the pc side (program and sender) and the lan side (responder) each to
#                   one CPU of their own: steadier figures on an otherwise idle machine, slower
#                   ones when something else runs on those CPUs
#   --profile TOOL  run the program under "perf record" or valgrind's callgrind (the figures
#                   are then the profiler's, not the program's); keeps the work directory
#   --keep          keep the work directory: the responder's figures (NAME.txt), every turnaround
#                   (NAME.samples: kind, run, chunk, microseconds), the trace, the image
#   --verbose       print each run's figures too
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
self="$root/benchmarks/transfer.sh"
source "$root/scripts/sandbox-lib.sh"

build="$root/build"
runs=10
chunks=255
device=10.99.0.21
profile=
keep=false
verbose=false
pin=false
args=("$@")
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$(cd "$2" && pwd); shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --chunks) chunks=$2; shift 2 ;;
        --device) device=$2; shift 2 ;;
        --profile) profile=$2; shift 2 ;;
        --keep) keep=true; shift ;;
        --pin) pin=true; shift ;;
        --verbose) verbose=true; shift ;;
        -h|--help) fwu_usage "$self"; exit 0 ;;
        *) fwu_usage "$self" >&2; exit 2 ;;
    esac
done
case "$profile" in ""|perf|callgrind) ;; *) echo "transfer.sh: --profile perf or callgrind" >&2; exit 2 ;; esac
[[ "$device" =~ ^10\.99\.0\.2[1-9]$ ]] || { echo "transfer.sh: --device 10.99.0.21..29 (a lan-side device address)" >&2; exit 2; }
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "transfer.sh: --runs N, N >= 1" >&2; exit 2; }
if ! [[ "$chunks" =~ ^[0-9]+$ ]] || [ "$chunks" -lt 1 ] || [ "$chunks" -gt 255 ]; then
    echo "transfer.sh: --chunks 1..255" >&2
    exit 2
fi

# The program broadcasts to every local subnet: it only ever runs inside the sandbox.
fwu_enter_sandbox "$self" "${args[@]}"

program="$build/src/firmware-updater"
responder="$build/benchmarks/fwu-bench-responder"
sender="$build/benchmarks/fwu-bench-sender"
for binary in "$program" "$responder" "$sender"; do
    [ -x "$binary" ] || { echo "transfer.sh: $binary is missing: build first (cmake --build $build)" >&2; exit 2; }
done

pc_side=()
lan_side=()
if $pin; then
    read -r -a cpus <<<"$(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0)))')"
    if [ "${#cpus[@]}" -ge 2 ]; then
        pc_side=(taskset -c "${cpus[-1]}")
        lan_side=(taskset -c "${cpus[-2]}")
    fi
fi

timeout_ms=20000
prefix=()
case "$profile" in
    perf)
        prefix=(perf record --call-graph dwarf -F 20000 -o PROFILE --)
        keep=true ;;
    callgrind)
        prefix=(valgrind --tool=callgrind --callgrind-out-file=PROFILE)
        timeout_ms=120000
        keep=true ;;
esac

work=$(mktemp -d /tmp/fwu-bench.XXXXXX)
responder_pid=
sender_pid=
cleanup() {
    fwu_stop_all
    if $keep; then
        echo "work directory kept: $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT

mkdir -m 700 "$work/runtime"
python3 "$root/tools/make_firmware.py" "$work/firmware.bin" --size $((chunks * 1024)) --seed 7 >/dev/null
tail -c +9 "$work/firmware.bin" >"$work/payload.bin"

fail() { echo "transfer.sh: $*" >&2; exit 1; }

# wait_until WHAT COMMAND...: polls COMMAND while the responder (and the sender) run; the
# responder's own timeout bounds the wait.
wait_until() {
    fwu_wait_for 0 still_running "$@"
}

# still_running WHAT COMMAND...: COMMAND's status; fails if it is false and the responder (or
# the sender) has stopped.
still_running() {
    local what=$1; shift
    "$@" && return 0
    kill -0 "$responder_pid" 2>/dev/null || fail "the responder stopped while waiting for $what"
    [ -z "$sender_pid" ] || kill -0 "$sender_pid" 2>/dev/null || fail "the sender stopped while waiting for $what"
    return 1
}

# measure NAME TRACE: the real program, its stderr (the debug trace) going to TRACE, and the
# stop-and-wait pair take turns over the same link, run by run: a transfer of the pair, then
# one of the program. The responder's figures go to $work/NAME.txt.
measure() {
    local name=$1 trace=$2
    local out="$work/$name.txt"
    local run_prefix=("${prefix[@]/PROFILE/$work/$name.$profile}")
    rm -f "$work/ready"
    "$root/scripts/in-lan.sh" "${lan_side[@]}" "$responder" --interleave --address "$device" \
        --chunks "$chunks" --runs "$runs" --timeout-ms "$timeout_ms" --ready-file "$work/ready" \
        --output "$work/$name.received" --samples "$work/$name.samples" >"$out" &
    responder_pid=$!
    fwu_started "$responder_pid"
    wait_until "it to start" test -e "$work/ready"

    mkdir -p "$work/$name"
    cp "$work/firmware.bin" "$work/$name/"
    (cd "$work/$name" && QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" \
        exec "${pc_side[@]}" "${run_prefix[@]}" "$program" 2>"$trace" >/dev/null) &
    local program_pid=$!
    fwu_started "$program_pid"

    # The sender, like the program, is one process for all runs: a line on its stdin starts a run.
    mkfifo "$work/$name.pace"
    "${pc_side[@]}" "$sender" --paced --bind "$FWU_PC_ADDRESS" --device "$device" --chunks "$chunks" \
        --timeout-ms "$timeout_ms" <"$work/$name.pace" &
    sender_pid=$!
    fwu_started "$sender_pid"
    exec 3>"$work/$name.pace"
    local run
    for run in $(seq "$runs"); do
        echo go >&3
        wait_until "the pair's transfer $run" grep -q "^limit run=$run " "$out"
        wait_until "the program's transfer $run" grep -q "^tool run=$run " "$out"
    done
    exec 3>&-

    local status=0
    wait "$sender_pid" || status=$?
    fwu_forget "$sender_pid"
    sender_pid=
    [ "$status" -eq 0 ] || fail "$name: the sender failed"
    wait "$responder_pid" || status=$?
    fwu_forget "$responder_pid"
    responder_pid=
    kill -INT "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
    fwu_forget "$program_pid"
    [ "$status" -eq 0 ] || fail "$name: the responder failed"
    cmp -s "$work/payload.bin" "$work/$name.received" || fail "$name: the payload received is not the image's"
}

# field NAME KIND KEY: a figure of the responder's summary line for KIND (limit or tool).
field() { sed -n "s/^summary $2 .*\b$3=\([0-9.]*\).*/\1/p" "$work/$1.txt"; }
ms() { awk -v v="$1" 'BEGIN { printf "%.2f", v / 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

echo "Transfer of $chunks chunks (1033-byte chunk frames, 8-byte acknowledgements), pc side" \
    "$FWU_PC_ADDRESS <-> device $device over the sandbox's veth link; $runs runs of the stop-and-wait" \
    "pair and of the updater, in turn"
[ "${#pc_side[@]}" -eq 0 ] || echo "pc side on CPU ${pc_side[2]}, lan side on CPU ${lan_side[2]}"
[ -z "$profile" ] || echo "(the updater runs under $profile: its figures are the profiler's)"

measure devnull /dev/null
measure file "$work/trace.log"

row() { printf '  %-34s %10s %10s   %10s %10s\n' "$@"; }
echo
printf '%-36s %21s   %21s\n' "" "whole transfer, ms" "turnaround, us"
row "" median p90 median p90
for name in devnull file; do
    case $name in
        devnull) echo "updater's trace to /dev/null" ;;
        file) echo "updater's trace to a file ($(wc -l <"$work/trace.log") lines)" ;;
    esac
    for kind in limit tool; do
        case $kind in limit) label="limit: stop-and-wait pair" ;; tool) label="updater" ;; esac
        row "$label" "$(ms "$(field $name $kind transfer_median_us)")" "$(ms "$(field $name $kind transfer_p90_us)")" \
            "$(field $name $kind turnaround_median_us)" "$(field $name $kind turnaround_p90_us)"
    done
    row "ratio updater / limit" \
        "$(ratio "$(field $name tool transfer_median_us)" "$(field $name limit transfer_median_us)")" "" \
        "$(ratio "$(field $name tool turnaround_median_us)" "$(field $name limit turnaround_median_us)")" ""
done

if $verbose; then
    for name in devnull file; do
        echo
        echo "$name:"
        cat "$work/$name.txt"
    done
fi
[ -z "$profile" ] || echo "profiles: $work/devnull.$profile $work/file.$profile"
