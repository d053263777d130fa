#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz/) and runs each for a
# bounded time on its seed corpus in fuzz/corpus/<target>/. Inputs the fuzzer
# finds go to a scratch directory; a crash leaves its input in build-fuzz/.
# Usage: scripts/fuzz.sh [seconds per target, default 20] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-20}
shift || true
build_dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTELEMETRY_FUZZ=ON > /dev/null
cmake --build "$build_dir" --target fuzz_targets

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build_dir"/fuzz/fuzz_*; do
    [ -x "$program" ] && targets+=("$(basename "$program")")
  done
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for target in "${targets[@]}"; do
  echo "== $target: ${seconds}s"
  mkdir -p "$scratch/$target"
  (cd "$build_dir" && UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    "$scratch/$target" "$OLDPWD/fuzz/corpus/$target")
done
