#!/usr/bin/env bash
# Hunts flaky tests: runs every test of the Release, ASan+UBSan and ThreadSanitizer builds many
# times (ctest --repeat until-fail:N) while a second heavy job (the same tests, run over and over
# with all cores) keeps the machine busy, then prints every test that failed at least once.
# A test that failed is run N times more on its own, still under load, to count its failures.
#
#   bash scripts/flake-hunt.sh [release|asan|tsan ...]     (default: all three)
#
# R7QX_FLAKE_REPEATS: runs of each Release test (default 20); R7QX_FLAKE_SAN_REPEATS: runs of each
# sanitizer test (default 5); R7QX_JOBS: parallelism of the hunt (default: half the cores, the
# load takes the rest); R7QX_FLAKE_LOAD_JOBS: parallelism of the load (default: all cores);
# R7QX_FLAKE_FILTER and R7QX_FLAKE_LABELS: ctest -R and -L expressions to hunt only some tests.
# Uses the build trees of scripts/test.sh (build/release, build/asan, build/tsan), building them
# when missing. Exit code 1 when any test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-trees.sh

release_repeats=${R7QX_FLAKE_REPEATS:-20}
san_repeats=${R7QX_FLAKE_SAN_REPEATS:-5}
jobs=${R7QX_JOBS:-$(( ($(nproc) + 1) / 2 ))}
load_jobs=${R7QX_FLAKE_LOAD_JOBS:-$(nproc)}
# The tests to hunt, as ctest arguments.
chosen=()
[ -z "${R7QX_FLAKE_FILTER:-}" ] || chosen+=(-R "$R7QX_FLAKE_FILTER")
[ -z "${R7QX_FLAKE_LABELS:-}" ] || chosen+=(-L "$R7QX_FLAKE_LABELS")
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(release asan tsan)

out=$(mktemp -d /tmp/r7qx-flake-hunt.XXXXXX)
load_pid=
stop_load() {
  if [ -n "$load_pid" ]; then
    kill -- "-$load_pid" 2>/dev/null || true
    wait "$load_pid" 2>/dev/null || true
    load_pid=
  fi
}
trap stop_load EXIT
trap 'stop_load; exit 130' INT TERM

# The second heavy job: the same tests of the same tree, all cores, again and again, in a
# process group of its own so that it is stopped as a whole. It leaves out the tools' tests that
# write fixed files in the build tree and writes its snapshots elsewhere: two runs of one test at
# once must not meet in a file that no single run shares.
start_load() {
  local tree=$1
  set -m
  (
    trap 'exit 0' TERM
    export R7QX_SNAPSHOT_DIR="$out/load-snapshots"
    while :; do
      tree_ctest "$tree" -j "$load_jobs" -E '^(snapshot|render)[.]' "${chosen[@]}" >/dev/null 2>&1 || true
    done
  ) &
  load_pid=$!
  set +m
}

# The names of the tests a ctest log reports as failed.
failed_tests() {
  sed -n '/The following tests FAILED:/,$p' "$1" | sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Failed|SEGFAULT|Timeout|Subprocess aborted|Exception|Child aborted|.*)\)$/\1/p'
}

summary=()
any=0
for tree in "${trees[@]}"; do
  case $tree in
  release) repeats=$release_repeats ;;
  asan | tsan) repeats=$san_repeats ;;
  *)
    echo "unknown build tree: $tree (release, asan or tsan)" >&2
    exit 2
    ;;
  esac
  printf '\n==== %s: build ====\n' "$tree"
  build_tree "$tree" "$jobs"
  count=$(tree_ctest "$tree" -N "${chosen[@]}" | sed -nE 's/^Total Tests: ([0-9]+)/\1/p')
  printf '==== %s: %s tests x %s runs, under load ====\n' "$tree" "$count" "$repeats"
  log="$out/$tree.log"
  start_load "$tree"
  set +e
  tree_ctest "$tree" -j "$jobs" --output-on-failure --repeat "until-fail:$repeats" "${chosen[@]}" >"$log" 2>&1
  set -e
  mapfile -t failed < <(failed_tests "$log")
  for name in "${failed[@]}"; do
    # Counted on its own: N more runs of this test alone, the load still running.
    fails=0
    for ((run = 0; run < repeats; run++)); do
      tree_ctest "$tree" -R "^$(printf '%s' "$name" | sed 's/[][\.*^$+?(){}|]/\\&/g')\$" \
        --output-on-failure >>"$out/$tree.recount.log" 2>&1 || fails=$((fails + 1))
    done
    summary+=("$tree  $name: failed in the hunt, then $fails of $repeats runs alone")
    any=1
  done
  stop_load
  grep -E 'tests passed|Total Test time' "$log" | sed "s/^/$tree: /" || true
done

printf '\n==== Flake hunt: %s ====\n' "$( [ $any -eq 0 ] && echo 'no test failed' || echo 'tests that failed at least once')"
for line in "${summary[@]}"; do echo "$line"; done
echo "logs: $out"
exit $any
