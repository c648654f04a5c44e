#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors and runs the whole suite in the
# network sandbox; then builds again with AddressSanitizer and UndefinedBehaviorSanitizer
# and runs the suite once more.
#
#   scripts/test.sh            everything
#   scripts/test.sh --quick    the plain build and run only
# The full run ends with a minute of fuzzing per libFuzzer target.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
quick=false
[ "${1:-}" = "--quick" ] && quick=true
jobs=$(nproc)

"$root/scripts/setup.sh"

echo "== format"
if ! (cd "$root" && git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror); then
    echo "test.sh: C++ sources are not formatted (clang-format -i)" >&2
    exit 1
fi

passed=0
failed=0
run_suite() {
    local build=$1; shift
    cmake -S "$root" -B "$build" -G Ninja -DFWU_WARNINGS_AS_ERRORS=ON "$@"
    cmake --build "$build" -j "$jobs"
    local status=0
    ctest --test-dir "$build" --output-on-failure -j "$(( jobs > 4 ? 4 : jobs ))" | tee "$build/ctest.log" || status=$?
    # "NN% tests passed, F tests failed out of T"
    local summary
    summary=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$build/ctest.log" | tail -n 1)
    if [ -n "$summary" ]; then
        local f t
        f=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$summary")
        t=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$summary")
        passed=$((passed + t - f))
        failed=$((failed + f))
    fi
    return $status
}

echo "== build and test"
run_suite "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo

if ! $quick; then
    echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:fast_unwind_on_malloc=0}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}
    run_suite "$root/build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DFWU_SANITIZE=ON

    echo "== fuzzing"
    "$root/scripts/fuzz.sh" "${FWU_FUZZ_SECONDS:-60}"
fi

echo "tests: $passed passed, $failed failed"
