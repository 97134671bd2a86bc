#!/usr/bin/env bash
# A/B of the editor's benchmarks (bench/editor: opening the editor and the preset menu over
# 5000 + 5000 presets) for two revisions on a shared, noisy machine: builds r7qx_bench_editor for
# OLD and NEW (commits, or WORKTREE), runs them alternately ROUNDS times (default 5) and prints
# the median real time of every benchmark for each side.
#
#   scripts/bench-editor-ab.sh OLD NEW [ROUNDS]     e.g. scripts/bench-editor-ab.sh main WORKTREE 7
#
# Both sides run the benchmark sources of the tree the script runs from. Builds go to
# build/ab-editor/ (R7QX_JOBS jobs, default 3); R7QX_BENCH_FILTER picks benchmarks.
set -euo pipefail
shopt -s inherit_errexit
cd "$(dirname "$0")/.."
root=$(pwd)
if [ $# -lt 2 ]; then
  sed -n '2,10p' "$0"
  exit 2
fi
rounds=${3:-5}
jobs=${R7QX_JOBS:-3}
filter=${R7QX_BENCH_FILTER:-'ManyPresets'}
ab=$root/build/ab-editor
mkdir -p "$ab"

# The tree of a revision with this tree's editor benchmarks over it; prints the build folder.
. "$root/scripts/ab-tree.sh"
prepare() {
  local src
  src=$ab/src-$(ab_tree "$ab" "$1")
  rm -rf "$src/bench/editor"
  mkdir -p "$src/bench/editor"
  cp "$root"/bench/editor/*.cpp "$src/bench/editor/"
  cp "$root/cmake/R7QXEditorBench.cmake" "$src/cmake/"
  grep -q R7QXEditorBench "$src/CMakeLists.txt" || echo 'include(cmake/R7QXEditorBench.cmake)' >>"$src/CMakeLists.txt"
  cmake -S "$src" -B "$src/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DR7QX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$src/build" -j "$jobs" --target r7qx_bench_editor >/dev/null
  echo "$src/build/r7qx_bench_editor"
}

old_bin=$(prepare "$1")
new_bin=$(prepare "$2")
for round in $(seq 1 "$rounds"); do
  for side in old new; do
    bin=old_bin
    [ "$side" = new ] && bin=new_bin
    "${!bin}" --benchmark_filter="$filter" --benchmark_format=csv 2>/dev/null |
      awk -F, -v side="$side" 'NR > 1 && $1 ~ /BM_/ { gsub(/"/, "", $1); print side, $1, $4 }'
  done
done | python3 -c '
import collections, statistics, sys
times = collections.defaultdict(list)
for line in sys.stdin:
    side, name, real = line.split()
    times[(name, side)].append(float(real))
print("%-58s %9s %9s" % ("benchmark (median real time, ms)", "old", "new"))
for n in sorted({n for n, _ in times}):
    cell = lambda s: "%9.2f" % statistics.median(times[(n, s)]) if times[(n, s)] else "%9s" % "-"
    print("%-58s %s %s" % (n, cell("old"), cell("new")))
'
