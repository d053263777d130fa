#!/usr/bin/env bash
# Installs the Debian packages the service and its tests need, then builds.
# Usage: scripts/setup.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

# scripts/setup-armhf.sh installs the board's (armhf) build of each per-architecture -dev package here.
packages=(
  ninja-build pkg-config openssl
  nlohmann-json3-dev libvalijson-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libminizip-dev libcap-dev uuid-dev libmosquitto-dev libtss2-dev
  libcpp-httplib-dev mosquitto mosquitto-dev swtpm
  mawk
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build_dir=${1:-build}
shift || true
cmake -S . -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir"
