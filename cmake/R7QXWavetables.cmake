# The factory wavetable file, generated at build time by tools/MakeFactoryWavetables.cpp.
# It ships as Contents/Resources/wavetable in the bundle; the engine tests read it back.

add_executable(r7qx_make_wavetables ${CMAKE_SOURCE_DIR}/tools/MakeFactoryWavetables.cpp)
target_compile_options(r7qx_make_wavetables PRIVATE ${R7QX_WARNINGS})

set(R7QX_FACTORY_WAVETABLE_FILE "${CMAKE_BINARY_DIR}/generated/wavetable")
add_custom_command(OUTPUT "${R7QX_FACTORY_WAVETABLE_FILE}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND r7qx_make_wavetables "${R7QX_FACTORY_WAVETABLE_FILE}"
  DEPENDS r7qx_make_wavetables
  COMMENT "Factory wavetables")
add_custom_target(r7qx_factory_wavetables ALL DEPENDS "${R7QX_FACTORY_WAVETABLE_FILE}")

if(COMMAND r7qx_add_bundle_resource)
  r7qx_add_bundle_resource("${R7QX_FACTORY_WAVETABLE_FILE}" NAME wavetable DEPENDS r7qx_factory_wavetables)
endif()

if(TARGET r7qx_tests_engine)
  add_dependencies(r7qx_tests_engine r7qx_factory_wavetables)
  target_compile_definitions(r7qx_tests_engine PRIVATE
    R7QX_FACTORY_WAVETABLE_FILE="${R7QX_FACTORY_WAVETABLE_FILE}")
endif()
