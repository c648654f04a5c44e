#!/usr/bin/env bash
# The window on screens of 100 % to 200 % scaling, under Xvfb (which reports 100 DPI of its
# own): for each screen setting, the window test (tst_highdpi) and then the real program,
# whose window must come out at the expected size in device pixels.
#
#   scripts/sandbox.sh -- tests/window/highdpi.sh TST_HIGHDPI   (FWU_PROGRAM: the program)
set -euo pipefail

source_dir=${FWU_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
source "$source_dir/scripts/sandbox-lib.sh"
fwu_require_sandbox highdpi.sh
test_program=${1:?usage: highdpi.sh TST_HIGHDPI}
program=${FWU_PROGRAM:?FWU_PROGRAM must name the firmware-updater program}

fwu_make_work

fwu_start_xvfb 1280x1024x24 "$work" || { cat "$work/xvfb.log" >&2; exit 1; }
# The server forgets the root window's resources (Xft.dpi) whenever its last client leaves.
xprop -root -spy _FWU_NONE >/dev/null 2>&1 &
fwu_started $!

# name | QT_FONT_DPI | Xft.dpi | device pixel ratio | window in device pixels
cases=(
    "nothing configured|||1|554x255"
    "QT_FONT_DPI 96 (100 %)|96||1|554x255"
    "QT_FONT_DPI 100|100||1|554x255"
    "QT_FONT_DPI 120 (125 %)|120||1.25|693x319"
    "QT_FONT_DPI 144 (150 %)|144||1.5|831x383"
    "QT_FONT_DPI 192 (200 %)|192||2|1108x510"
    "Xft.dpi 144 (150 %)||144|1.5|831x383"
    "Xft.dpi 100||100|1|554x255"
    "QT_FONT_DPI 120 over Xft.dpi 144|120|144|1.25|693x319"
)

failed=0
for row in "${cases[@]}"; do
    IFS='|' read -r name font_dpi xft_dpi scale size <<<"$row"
    echo "== $name: expect $size at $scale"
    if [ -n "$xft_dpi" ]; then
        xprop -root -f RESOURCE_MANAGER 8s -set RESOURCE_MANAGER "$(printf 'Xft.dpi:\t%s' "$xft_dpi")"
    else
        xprop -root -remove RESOURCE_MANAGER
    fi
    env=(QT_QPA_PLATFORM=xcb FWU_EXPECTED_SCALE="$scale" FWU_EXPECTED_SIZE="$size")
    [ -z "$font_dpi" ] || env+=(QT_FONT_DPI="$font_dpi")

    if ! (cd "$work" && env "${env[@]}" "$test_program"); then
        echo "FAIL ($name): the window test" >&2
        failed=$((failed + 1))
    fi

    # The program itself: its own start-up must turn the scaling on.
    (cd "$work" && exec env "${env[@]}" "$program") </dev/null >"$work/program.out" 2>"$work/program.err" &
    program_pid=$!
    fwu_started "$program_pid"
    if window=$(fwu_find_window "$program_pid"); then
        read -r width height <<<"$(fwu_window_size "$window")"
        shown=${width}x$height
        if [ "$shown" = "$size" ]; then
            echo "ok: the program's window is $shown"
        else
            echo "FAIL ($name): the program's window is $shown, not $size" >&2
            failed=$((failed + 1))
        fi
    else
        echo "FAIL ($name): no program window; $(tail -n 5 "$work/program.err")" >&2
        failed=$((failed + 1))
    fi
    fwu_stop "$program_pid"
done

[ "$failed" -eq 0 ] || { echo "highdpi.sh: $failed failure(s)" >&2; exit 1; }
