#!/usr/bin/env bash
# The real program's debug trace carries category, file, line and function in whatever build
# type it was built: it runs against the update-server fixture and its update-reply lines
# are printed through QT_MESSAGE_PATTERN.
#
#   scripts/sandbox.sh -- tests/e2e/trace_context.sh      (FWU_PROGRAM: the program to run)
set -euo pipefail

source_dir=${FWU_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
source "$source_dir/scripts/sandbox-lib.sh"
fwu_require_sandbox trace_context.sh
program=${FWU_PROGRAM:?FWU_PROGRAM must name the firmware-updater program}

fwu_make_work

fail() {
    echo "trace_context.sh: $*" >&2
    echo "--- program output:" >&2
    cat "$work/program.err" >&2 || true
    exit 1
}

firmware_url="http://$FWU_UPDATE_HOST/fw/firmware.bin"
cat >"$work/config.json" <<EOF
{"routes": {"/smart/getUniversalRom.php": {"body": "9.9.9#-#$firmware_url"}}}
EOF
fwu_start_update_server "$work/server.out" --config "$work/config.json" 2>"$work/server.err" ||
    { cat "$work/server.out" "$work/server.err" >&2; fail "the update server did not start"; }

# No terminal: Qt's default handler writes every message through the pattern to stderr.
(cd "$work" && exec env QT_QPA_PLATFORM=offscreen \
    QT_MESSAGE_PATTERN='%{category}|%{file}|%{line}|%{function}|%{message}' \
    "$program" >"$work/program.out" 2>"$work/program.err") &
program_pid=$!
fwu_started "$program_pid"

fields_message="(\"9.9.9\", \"-\", \"$firmware_url\")"
# The field list is the second of the reply's two lines.
fwu_wait_for 30 grep -qsE -- "\\|\\(\"9\\.9\\.9\"" "$work/program.err" || fail "no update-reply trace within 30 s"
fwu_stop "$program_pid"

check_line() {
    local message=$1 line
    line=$(grep -F -- "|$message" "$work/program.err" | head -n 1) || true
    [ -n "$line" ] || fail "no trace line with the message $message"
    IFS='|' read -r category file number function _ <<<"$line"
    [ "$category" = default ] || fail "category '$category', not 'default': $line"
    case "$file" in
        *mainwindow.cpp) ;;
        *) fail "file '$file' is not mainwindow.cpp: $line" ;;
    esac
    { [[ "$number" =~ ^[0-9]+$ ]] && [ "$number" -gt 0 ]; } || fail "line '$number' is no line number: $line"
    [ "$function" = MainWindow::replyFinished ] || fail "function '$function', not MainWindow::replyFinished: $line"
    echo "ok: $line"
}

check_line "\"9.9.9#-#$firmware_url\""
check_line "$fields_message"
