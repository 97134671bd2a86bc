#!/usr/bin/env bash
# Builds the Release tree and runs the benchmarks.
#   scripts/bench.sh          the cost figures of one instance with their targets (medians of
#                             R7QX_BENCH_ROUNDS runs, default 3; R7QX_BENCH_CPU pins them to a core)
#   scripts/bench.sh ARGS...  the whole Google Benchmark suite, ARGS passed on
#                             (e.g. --benchmark_filter=Voice)
# scripts/bench-ab.sh compares two revisions.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=${R7QX_JOBS:-$(nproc)}
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
if ! cmake --build build/release -j "$jobs" --target r7qx_bench 2>/dev/null; then
  if [ -z "$(ls bench/*.cpp 2>/dev/null)" ]; then echo "bench: no benchmarks (bench/*.cpp) yet"; exit 0; fi
  cmake --build build/release -j "$jobs" --target r7qx_bench
fi
if [ $# -gt 0 ]; then
  exec build/release/r7qx_bench "$@"
fi

filter='BM_EngineCost|BM_EngineSilence|BM_EngineConstructAndPrepare|BM_VoiceFrame/0$'
pin=()
if [ -n "${R7QX_BENCH_CPU:-}" ]; then pin=(taskset -c "$R7QX_BENCH_CPU"); fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
files=()
for round in $(seq 1 "${R7QX_BENCH_ROUNDS:-3}"); do
  "${pin[@]}" build/release/r7qx_bench --benchmark_filter="$filter" \
    --benchmark_out="$out/$round.json" --benchmark_out_format=json >/dev/null
  files+=("$out/$round.json")
done
python3 scripts/bench_report.py "${files[@]}"
