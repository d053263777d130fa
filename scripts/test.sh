#!/usr/bin/env bash
# Builds (if needed) and runs the whole test suite.
# Usage: scripts/test.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build}
shift || true
# Configure every time: a layer folder that gained its CMakeLists.txt is only
# picked up by a new configure run.
cmake -S . -B "$build_dir" -G Ninja "$@" > /dev/null
cmake --build "$build_dir"
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 120

# ctest keeps the output of a skipped test to itself: say why each one was skipped.
log=$build_dir/Testing/Temporary/LastTest.log
if [ -f "$log" ] && grep -q ': Skipped$' "$log"; then
  echo "Skipped:"
  awk '/^\[ RUN      \]/ { name = $4 } /: Skipped$/ { getline reason; print "  " name ": " reason }' "$log"
fi
