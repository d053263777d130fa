#!/usr/bin/env bash
# Builds the service in Release and runs its cost benchmark: the report
# pipeline stages against the bare limit, the web-service client against bare
# libcurl and the hub client against bare libmosquitto.
# Usage: scripts/bench.sh [--quick] [--soak PASSES] [--stage NAME EVENTS PASSES]
#   (build dir: build-bench; --stage runs one stage alone, e.g. under valgrind --tool=callgrind)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTELEMETRY_BENCH=ON > /dev/null
cmake --build "$build_dir" --target telemetry_bench
"$build_dir/bench/telemetry_bench" "$@"
