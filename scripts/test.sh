#!/usr/bin/env bash
# Sets up, builds and runs every test:
#   0. the layering rules (scripts/check-layout.py, and tests/layout/check_layout_test.py, which
#      shows that it reports a breach from every layer) and the formatting (scripts/check-format.sh)
#   1. Release build with all tests (ctest)
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build with all tests
#   3. ThreadSanitizer build of the tests labelled "tsan" (the concurrency tests)
#   4. brief libFuzzer runs of every fuzz target (clang, ASan + UBSan)
# Build trees: build/release, build/asan, build/tsan (scripts/build-trees.sh), build/fuzz
# (reused between runs).
# R7QX_JOBS sets the parallelism (default: all cores); R7QX_FUZZ_SECONDS_PER_TARGET the fuzz
# budget of each target (default 3 s, see scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/build-trees.sh

bash scripts/setup.sh

jobs=${R7QX_JOBS:-$(nproc)}
start=$(date +%s)

section() { printf '\n==== %s (%ss) ====\n' "$*" "$(( $(date +%s) - start ))"; }

# Run ctest and keep its summary line in view even when the output is long.
run_ctest() {
  local tree=$1; shift
  local log="build/$tree/ctest.log"
  set +e
  tree_ctest "$tree" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" |
    grep -vE '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed'
  local rc=${PIPESTATUS[0]}
  set -e
  grep -E 'tests passed|No tests were found' "$log" | tail -1 | sed 's/^/ctest summary: /'
  return "$rc"
}

section "Layering rules and formatting"
python3 scripts/check-layout.py
python3 tests/layout/check_layout_test.py
bash scripts/check-format.sh

section "Release build"
build_tree release "$jobs"
section "Release tests"
run_ctest release

section "ASan+UBSan build"
build_tree asan "$jobs"
section "ASan+UBSan tests"
run_ctest asan

section "ThreadSanitizer build (concurrency tests)"
build_tree tsan "$jobs"
section "ThreadSanitizer tests (label tsan)"
run_ctest tsan

section "Fuzz build (clang)"
# The plug-in's code is built too (the message-protocol target runs the processor), but only
# what the fuzz targets link: no bundle, no tools.
configure build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DR7QX_BUILD_FUZZ=ON -DR7QX_BUILD_PLUGIN=ON -DR7QX_BUILD_TESTS=OFF -DR7QX_BUILD_BENCH=OFF \
  "-DR7QX_SANITIZE=address,undefined"
cmake --build build/fuzz -j "$jobs" --target r7qx_fuzzers
section "Fuzz runs"
bash scripts/fuzz.sh build/fuzz

section "All tests passed"
