# The build trees of the tests, shared by scripts/test.sh and scripts/flake-hunt.sh (sourced):
#   release  build/release  Release, every test
#   asan     build/asan     AddressSanitizer + UndefinedBehaviorSanitizer, every test
#   tsan     build/tsan     ThreadSanitizer, the tests labelled "tsan" (the concurrency tests)

# Sanitizer builds: -O1 keeps the audio tests quick, -g1 gives readable reports; no benchmarks.
san_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
           "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1" -DR7QX_BUILD_BENCH=OFF)

configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
}

# build_tree release|asan|tsan JOBS: configures (when needed) and builds the tree.
build_tree() {
  case $1 in
  release)
    configure build/release -DCMAKE_BUILD_TYPE=Release
    cmake --build build/release -j "$2" ;;
  asan)
    configure build/asan "${san_flags[@]}" "-DR7QX_SANITIZE=address,undefined"
    cmake --build build/asan -j "$2" ;;
  tsan)
    configure build/tsan "${san_flags[@]}" -DR7QX_SANITIZE=thread
    cmake --build build/tsan -j "$2" --target r7qx_tsan_tests ;;
  esac
}

# tree_ctest release|asan|tsan CTEST-ARGS...: ctest on the tree's tests with its sanitizer options.
tree_ctest() {
  local tree=$1; shift
  case $tree in
  release)
    ctest --test-dir build/release "$@" ;;
  asan)
    ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1} \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
      ctest --test-dir build/asan "$@" ;;
  tsan)
    # Without address-space randomisation TSan's shadow mapping works on every kernel.
    local prefix=(env)
    if setarch "$(uname -m)" -R true 2>/dev/null; then prefix=(setarch "$(uname -m)" -R); fi
    TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
      "${prefix[@]}" ctest --test-dir build/tsan -L tsan --no-tests=ignore "$@" ;;
  esac
}
