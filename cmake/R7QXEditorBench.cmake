# The editor's benchmarks (bench/editor): opening it and its preset menu over large preset
# folders. A file of its own, so that scripts/bench-editor-ab.sh can build them on older trees.
file(GLOB R7QX_EDITOR_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/editor/*.cpp)
if(R7QX_EDITOR_BENCH_SOURCES AND TARGET r7qx_editor AND TARGET r7qx_host)
  find_package(benchmark REQUIRED)
  add_executable(r7qx_bench_editor ${R7QX_EDITOR_BENCH_SOURCES})
  target_link_libraries(r7qx_bench_editor PRIVATE r7qx_editor r7qx_host benchmark::benchmark
                        benchmark::benchmark_main)
endif()
