#!/usr/bin/env bash
# Runs the shipped telemetry_app, unchanged, in a sandbox of private user,
# mount, network and pid namespaces with every peer simulated (the machine's
# web service, the modem, a software TPM, the provisioning service, the hub),
# and tells what happens as it happens. Stops after the given seconds (default
# 120) or on Ctrl-C; no process outlives it.
# Usage (as root, after scripts/setup.sh): scripts/demo.sh [seconds] [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-120}
build_dir=${2:-build}
if [ ! -f "$build_dir/build.ninja" ]; then
  scripts/setup.sh "$build_dir"
fi
cmake --build "$build_dir" --target telemetry_app service_demo >/dev/null
exec "$build_dir/tests/service/sandbox/service_demo" "$seconds"
