#!/usr/bin/env bash
# A/B of two revisions on a shared, noisy machine: builds r7qx_bench for OLD and NEW (commits, or
# WORKTREE for the files as they stand), runs the two alternately ROUNDS times (default 5) and
# prints the median of every cost figure for each side with the targets.
#
#   scripts/bench-ab.sh OLD NEW [ROUNDS]     e.g. scripts/bench-ab.sh main HEAD 7
#
# Both sides run NEW's benchmark sources (bench/ and tests/engine/EngineScenes.h), so an older
# revision is measured by the same code. Builds go to build/ab/ (R7QX_JOBS jobs, default 3);
# R7QX_BENCH_CPU pins the runs to one core; R7QX_BENCH_FILTER replaces the benchmark filter;
# R7QX_AB_OWN_BENCH=1 builds each side with its own benchmark sources.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
if [ $# -lt 2 ]; then
  sed -n '2,10p' "$0"
  exit 2
fi
old=$1
new=$2
rounds=${3:-5}
jobs=${R7QX_JOBS:-3}
filter=${R7QX_BENCH_FILTER:-'BM_EngineCost|BM_EngineSilence|BM_EngineConstructAndPrepare|BM_VoiceFrame/0$'}
ab=$root/build/ab
mkdir -p "$ab"

# The source tree of a revision in $ab/src-<id>; prints <id>.
. "$root/scripts/ab-tree.sh"
checkout() { ab_tree "$ab" "$1"; }

# NEW's benchmark sources over a tree: the files that hold the A/B's benchmarks
# (R7QX_AB_BENCH_FILES), and EngineScenes.h. Where NEW includes a header by a path the older tree
# does not have (a file that moved since), a forwarding header points to the file of that name.
bench_files=${R7QX_AB_BENCH_FILES:-"EngineCostBench.cpp VoiceBench.cpp"}
overlay() {
  local src=$1 f inc found
  rm -rf "$src/bench"
  mkdir -p "$src/bench" "$src/tests/engine"
  for f in $bench_files; do
    if [ "$new" = WORKTREE ]; then
      cp "$root/bench/$f" "$src/bench/"
    else
      git show "$new:bench/$f" >"$src/bench/$f"
    fi
  done
  if [ "$new" = WORKTREE ]; then
    cp "$root/tests/engine/EngineScenes.h" "$src/tests/engine/"
  else
    git show "$new:tests/engine/EngineScenes.h" >"$src/tests/engine/EngineScenes.h"
  fi
  for inc in $(cat "$src"/bench/*.cpp "$src/tests/engine/EngineScenes.h" |
               sed -n 's/^#include "\([A-Za-z0-9_]*\/[A-Za-z0-9_./]*\)".*/\1/p' | sort -u); do
    [ -e "$src/$inc" ] && continue
    found=$(cd "$src" && find . -name "$(basename "$inc")" -not -path './build*' | head -1)
    [ -n "$found" ] || continue
    mkdir -p "$src/$(dirname "$inc")"
    printf '#pragma once\n#include "%s"\n' "${found#./}" >"$src/$inc"
  done
}

build() {
  local id=$1
  cmake -S "$ab/src-$id" -B "$ab/build-$id" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DR7QX_BUILD_PLUGIN=OFF -DR7QX_BUILD_TESTS=OFF >/dev/null
  cmake --build "$ab/build-$id" -j "$jobs" --target r7qx_bench >/dev/null
}

old_id=$(checkout "$old")
new_id=$(checkout "$new")
# R7QX_AB_OWN_BENCH=1: each side keeps its own benchmark sources, for revisions on either side of
# an interface change that the scenes' code follows (both must have the measured benchmarks).
if [ -z "${R7QX_AB_OWN_BENCH:-}" ]; then
  overlay "$ab/src-$old_id"
  overlay "$ab/src-$new_id"
fi
echo "building old ($old = $old_id) and new ($new = $new_id)"
build "$old_id"
build "$new_id"

pin=()
if [ -n "${R7QX_BENCH_CPU:-}" ]; then pin=(taskset -c "$R7QX_BENCH_CPU"); fi
out=$ab/runs-$(date +%s)
mkdir -p "$out"
old_files=()
new_files=()
run() {
  "${pin[@]}" "$ab/build-$1/r7qx_bench" --benchmark_filter="$filter" \
    --benchmark_out="$2" --benchmark_out_format=json >/dev/null 2>"$2.log"
}
for r in $(seq 1 "$rounds"); do
  # Alternate which side goes first, so a drift in the machine's load hits both alike.
  if [ $((r % 2)) -eq 1 ]; then
    run "$old_id" "$out/old-$r.json"; run "$new_id" "$out/new-$r.json"
  else
    run "$new_id" "$out/new-$r.json"; run "$old_id" "$out/old-$r.json"
  fi
  old_files+=("$out/old-$r.json")
  new_files+=("$out/new-$r.json")
  echo "round $r of $rounds done" >&2
done
echo "old: $old ($old_id)   new: $new ($new_id)   runs: $out"
python3 scripts/bench_report.py --ab "${old_files[@]}" -- "${new_files[@]}"
