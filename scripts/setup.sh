#!/usr/bin/env bash
# Installs what building, testing and the demo need, from Debian's packages.
# Installs only when something is missing; run as root (or with sudo available).
set -euo pipefail

packages=(
    # build
    cmake ninja-build g++ qtbase5-dev qtbase5-dev-tools clang-format pkg-config libxcb1-dev
    # fuzzing
    clang libclang-rt-dev
    # sandbox, fixture and simulator
    iproute2 util-linux python3 curl time
    # the window under a virtual display, screenshots, fonts for the Chinese texts
    xvfb xauth xdotool x11-apps x11-utils imagemagick fonts-noto-cjk
    # Windows resource check
    binutils-mingw-w64-x86-64
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "setup.sh: installing ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
