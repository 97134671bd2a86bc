#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build tree briefly. The total budget (R7QX_FUZZ_SECONDS,
# default 30) is split evenly over the targets, at least one second each. A target's checked-in
# corpus fuzz/corpus/<name>/ seeds it; new inputs go to the build tree, never into the sources.
# Crashes leave their input in <build>/fuzz-artifacts/ and fail the run.
#   usage: scripts/fuzz.sh [build/fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/fuzz}
list="$build/fuzz-targets.txt"
if [ ! -f "$list" ]; then
  echo "fuzz: $list not found; configure $build with -DR7QX_BUILD_FUZZ=ON and build it" >&2
  exit 1
fi
mapfile -t targets < <(grep -v '^$' "$list" || true)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets (fuzz/*_fuzz.cpp) yet"
  exit 0
fi

budget=${R7QX_FUZZ_SECONDS:-30}
per=$(( budget / ${#targets[@]} ))
[ "$per" -ge 1 ] || per=1
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

for target in "${targets[@]}"; do
  name=${target%_fuzz}
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "fuzz: $target for ${per}s"
  if ! "$build/$target" -max_total_time="$per" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$work" "${seeds[@]}" >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log" >&2
    echo "fuzz: $target FAILED (input saved under $artifacts)" >&2
    exit 1
  fi
  grep -E 'stat::number_of_executed_units' "$build/$target.log" | sed "s/^/fuzz: $target /" || true
done
echo "fuzz: ${#targets[@]} target(s) ran clean"
