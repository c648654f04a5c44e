#!/usr/bin/env bash
# The Windows resources compile with MinGW's windres, carry the icon in several sizes and the
# manifest, and the committed icon is the one tools/make_icon.py draws.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$root/tools/make_icon.py" "$work/icon.ico"
cmp "$work/icon.ico" "$root/resources/firmware-updater.ico" || { echo "resources/firmware-updater.ico is not what tools/make_icon.py draws"; exit 1; }

windres=$(command -v x86_64-w64-mingw32-windres) || { echo "x86_64-w64-mingw32-windres missing (binutils-mingw-w64-x86-64)"; exit 1; }
# The host's C preprocessor stands in for MinGW's gcc, which windres would call by default.
windres_args=(--preprocessor=cpp --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
              -DFWU_EMBED_MANIFEST -I "$root/resources" -i "$root/resources/firmware-updater.rc")
"$windres" "${windres_args[@]}" -O coff -o "$work/resources.o"
"$windres" "${windres_args[@]}" -O rc -o "$work/decompiled.rc"

# One icon group named IDI_ICON1 with one icon per size, and the manifest as resource 1 of type 24.
grep -q 'Name: "IDI_ICON1"' "$work/decompiled.rc" || { echo "no IDI_ICON1 icon group"; exit 1; }
icons=$(grep -c 'RT_ICON' "$work/decompiled.rc")
[ "$icons" -ge 5 ] || { echo "expected several icon sizes, found $icons"; exit 1; }
grep -q 'RT_MANIFEST' "$work/decompiled.rc" || { echo "no manifest resource"; exit 1; }
grep -q 'level="asInvoker"' "$root/resources/firmware-updater.manifest" || { echo "manifest asks for elevation"; exit 1; }
grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$root/resources/firmware-updater.manifest" ||
    { echo "manifest lacks common controls 6"; exit 1; }
echo "resources: ok ($icons icons)"
