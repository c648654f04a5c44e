#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS]      default 60 seconds per target
# The corpora grow under build-fuzz/corpus/; crashes land in build-fuzz/crashes/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
build=$root/build-fuzz
clang=$(command -v clang++ || command -v clang++-14) || { echo "fuzz.sh: clang++ missing (scripts/setup.sh installs it)" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$clang" \
    -DFWU_FUZZ=ON -DFWU_BUILD_TESTS=OFF -DFWU_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" --target fuzz_deviceframe fuzz_updateinfo

for target in fuzz_deviceframe fuzz_updateinfo; do
    mkdir -p "$build/corpus/$target" "$build/crashes"
    echo "== $target for ${seconds}s"
    "$build/fuzz/$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
        -artifact_prefix="$build/crashes/$target-" "$build/corpus/$target" 2>&1 | tail -n 12
done
