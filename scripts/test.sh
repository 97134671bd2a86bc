#!/usr/bin/env bash
# Sets up, builds and runs every test:
#   0. the layering rules (scripts/check-layout.py) and the formatting (scripts/check-format.sh)
#   1. Release build with all tests (ctest)
#   2. AddressSanitizer + UndefinedBehaviorSanitizer build with all tests
#   3. ThreadSanitizer build of the tests labelled "tsan" (the concurrency tests)
#   4. brief libFuzzer runs of every fuzz target (clang, ASan + UBSan)
# Build trees: build/release, build/asan, build/tsan, build/fuzz (reused between runs).
# R7QX_JOBS sets the parallelism (default: all cores); R7QX_FUZZ_SECONDS_PER_TARGET the fuzz
# budget of each target (default 3 s, see scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh

jobs=${R7QX_JOBS:-$(nproc)}
start=$(date +%s)

section() { printf '\n==== %s (%ss) ====\n' "$*" "$(( $(date +%s) - start ))"; }

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

ctest_prefix=(env)
# Run ctest and keep its summary line in view even when the output is long.
run_ctest() {
  local dir=$1; shift
  local log="$dir/ctest.log"
  set +e
  "${ctest_prefix[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" "$@" 2>&1 | tee "$log" |
    grep -vE '^ *Start +[0-9]+:|Test +#[0-9]+: .* Passed'
  local rc=${PIPESTATUS[0]}
  set -e
  grep -E 'tests passed|No tests were found' "$log" | tail -1 | sed 's/^/ctest summary: /'
  return "$rc"
}

section "Layering rules and formatting"
python3 scripts/check-layout.py
bash scripts/check-format.sh

section "Release build"
configure build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j "$jobs"
section "Release tests"
run_ctest build/release

# Sanitizer builds: -O1 keeps the audio tests quick, -g1 gives readable reports; no benchmarks.
san_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" -DR7QX_BUILD_BENCH=OFF)

section "ASan+UBSan build"
configure build/asan "${san_flags[@]}" "-DR7QX_SANITIZE=address,undefined"
cmake --build build/asan -j "$jobs"
section "ASan+UBSan tests"
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  run_ctest build/asan

section "ThreadSanitizer build (concurrency tests)"
configure build/tsan "${san_flags[@]}" -DR7QX_SANITIZE=thread
cmake --build build/tsan -j "$jobs" --target r7qx_tsan_tests
section "ThreadSanitizer tests (label tsan)"
# Without address-space randomisation TSan's shadow mapping works on every kernel.
if setarch "$(uname -m)" -R true 2>/dev/null; then ctest_prefix=(setarch "$(uname -m)" -R); fi
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  run_ctest build/tsan -L tsan --no-tests=ignore
ctest_prefix=(env)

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
