#!/usr/bin/env bash
# Runs the fuzz targets of a fuzz build tree, each for a fixed time. A target's checked-in corpus
# fuzz/corpus/<name>/ seeds it; new inputs go to the build tree, never into the sources, and are
# kept there for the next run. Crashes, leaks and hangs leave their input in <build>/fuzz-artifacts/
# and fail the run.
#   usage: scripts/fuzz.sh [build/fuzz] [target ...]      (default: every target of the build)
# Budget per target in seconds: R7QX_FUZZ_SECONDS_PER_TARGET (default 3). Without it, an older
# total budget R7QX_FUZZ_SECONDS is split evenly over the targets, at least one second each.
# R7QX_FUZZ_UNIT_TIMEOUT: seconds one input may take before it counts as a hang (default 60).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/fuzz}
[ $# -gt 0 ] && shift
list="$build/fuzz-targets.txt"
if [ ! -f "$list" ]; then
  echo "fuzz: $list not found; configure $build with -DR7QX_BUILD_FUZZ=ON and build it" >&2
  exit 1
fi
mapfile -t built < <(grep -v '^$' "$list" || true)
if [ $# -gt 0 ]; then
  targets=()
  for want in "$@"; do
    want=${want%_fuzz}_fuzz
    if ! printf '%s\n' "${built[@]}" | grep -qx "$want"; then
      echo "fuzz: no target $want in $build (built: ${built[*]})" >&2
      exit 1
    fi
    targets+=("$want")
  done
else
  targets=("${built[@]}")
fi
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fuzz targets (fuzz/*_fuzz.cpp) yet"
  exit 0
fi

number() { [[ $2 =~ ^[0-9]+$ ]] || { echo "fuzz: $1 must be a whole number of seconds, not '$2'" >&2; exit 1; }; }
if [ -n "${R7QX_FUZZ_SECONDS_PER_TARGET:-}" ]; then
  number R7QX_FUZZ_SECONDS_PER_TARGET "$R7QX_FUZZ_SECONDS_PER_TARGET"
  per=$R7QX_FUZZ_SECONDS_PER_TARGET
elif [ -n "${R7QX_FUZZ_SECONDS:-}" ]; then
  number R7QX_FUZZ_SECONDS "$R7QX_FUZZ_SECONDS"
  per=$(( R7QX_FUZZ_SECONDS / ${#targets[@]} ))
else
  per=3
fi
[ "$per" -ge 1 ] || per=1
unit_timeout=${R7QX_FUZZ_UNIT_TIMEOUT:-60}
number R7QX_FUZZ_UNIT_TIMEOUT "$unit_timeout"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

for target in "${targets[@]}"; do
  name=${target%_fuzz}
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$name" ] && seeds=("fuzz/corpus/$name")
  echo "fuzz: $target for ${per}s"
  if ! "$build/$target" -max_total_time="$per" -timeout="$unit_timeout" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$target-" "$work" "${seeds[@]}" >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log" >&2
    echo "fuzz: $target FAILED (input saved under $artifacts)" >&2
    exit 1
  fi
  cov=$(grep -oE '^#[0-9]+[[:space:]]+DONE[[:space:]]+cov: [0-9]+' "$build/$target.log" | grep -oE 'cov: [0-9]+' | tail -1 || true)
  runs=$(grep -oE 'stat::number_of_executed_units: [0-9]+' "$build/$target.log" | grep -oE '[0-9]+$' || true)
  echo "fuzz: $target ${runs:-?} runs, ${cov:-cov: ?}"
done
echo "fuzz: ${#targets[@]} target(s) ran clean"
