#!/usr/bin/env bash
# Builds the Release tree and runs the Google Benchmark suite (extra arguments go to it,
# e.g. --benchmark_filter=Voice).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${R7QX_JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build build/release -j "$jobs" --target r7qx_bench 2>/dev/null; then
  if [ -z "$(ls bench/*.cpp 2>/dev/null)" ]; then echo "bench: no benchmarks (bench/*.cpp) yet"; exit 0; fi
  cmake --build build/release -j "$jobs" --target r7qx_bench
fi
exec build/release/r7qx_bench "$@"
