#!/usr/bin/env bash
# Installs what the cross-build for the board (32-bit ARMv7 hard float, Debian's armhf) needs,
# then configures and builds into build-armhf/ (or the given directory) with
# cmake/arm-linux-gnueabihf.cmake. Quick when everything is installed already.
# Usage: scripts/setup-armhf.sh [build-dir] [extra cmake arguments...]
#
# The board's libraries come from Debian's multiarch packages: every development package in
# scripts/setup.sh that is built per architecture ("Multi-Arch: same") is installed again as
# NAME:armhf. Header-only and architecture-independent packages, and host tools (ninja, the
# broker, openssl...), are shared with the native build. So a dependency added to setup.sh is
# picked up here without further change.
set -euo pipefail
cd "$(dirname "$0")/.."

arch=armhf
apt_options=(-o DPkg::Lock::Timeout=600)
export DEBIAN_FRONTEND=noninteractive

# The cross compiler, the emulator the tests run under, and the board's C++ runtime for it.
packages=(crossbuild-essential-armhf qemu-user "libstdc++6:$arch"
  "libgtest-dev:$arch" "libgmock-dev:$arch")

# The package list of the native set-up, read from its `packages=( ... )` assignment.
native_packages() {
  local packages=()
  eval "$(sed -n '/^packages=(/,/^)/p' scripts/setup.sh)"
  if [ ${#packages[@]} -eq 0 ]; then
    echo "no package list found in scripts/setup.sh" >&2
    return 1
  fi
  printf '%s\n' "${packages[@]}"
}

installed() {
  dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed
}

# "same" for a library built per architecture, read from the installed package or the archive.
multi_arch() {
  local native
  native=$1:$(dpkg --print-architecture)
  if installed "$native"; then
    dpkg-query -W -f='${Multi-Arch}' "$native"
  else
    apt-cache show --no-all-versions "$1" 2>/dev/null | sed -n 's/^Multi-Arch: //p' | head -n 1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  dpkg --add-architecture "$arch"
  apt-get "${apt_options[@]}" update -qq
fi

native=$(native_packages)
for p in $native; do
  if [[ $p == *-dev ]] && [ "$(multi_arch "$p")" = same ]; then
    packages+=("$p:$arch")
  fi
done

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get "${apt_options[@]}" update -qq
  # --no-remove: never trade a package of the test machine for one of the board's.
  apt-get "${apt_options[@]}" install -y -qq --no-remove "${missing[@]}"
fi

build_dir=${1:-build-armhf}
shift || true
# The toolchain is chosen once, when the build directory is first configured.
toolchain=()
[ -f "$build_dir/CMakeCache.txt" ] || toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/arm-linux-gnueabihf.cmake")
cmake -S . -B "$build_dir" -G Ninja "${toolchain[@]}" "$@"
cmake --build "$build_dir"
