# The factory presets, generated at build time by tools/MakeFactoryPresets.cpp from engine
# settings of our own. They ship as Contents/Resources/Presets/<category>/<name>.vstpreset;
# scripts/build.sh installs them into the product folder and the editor installs missing ones
# there, and updates those it installed, when it opens.

set(R7QX_FACTORY_PRESETS
  "Bass/Round Bass"
  "Bass/Square Sub Bass"
  "Bass/Pluck Bass"
  "Acid Leads/Squelch Lead"
  "Acid Leads/Rubber Acid"
  "Sequences/Acid Line"
  "Sequences/Rolling Sixteenths"
  "Sequences/Slide Groove"
  "Distortion/Overdrive Acid"
  "Distortion/Clip Inferno Line"
  "Distortion/Hot Valve Bass"
  "Distortion/Ultracrunch Line"
  "Distortion/Bit Reducer Line"
  "Distortion/TurboFuzz Bass"
  "Distortion/RageClip Acid"
  "Distortion/Brutal Bill Line")

add_executable(r7qx_make_presets ${CMAKE_SOURCE_DIR}/tools/MakeFactoryPresets.cpp)
target_link_libraries(r7qx_make_presets PRIVATE r7qx_editor_model r7qx_engine)
target_compile_options(r7qx_make_presets PRIVATE ${R7QX_WARNINGS})

set(R7QX_FACTORY_PRESET_DIR "${CMAKE_BINARY_DIR}/generated/Presets")
set(_preset_outputs "")
foreach(p IN LISTS R7QX_FACTORY_PRESETS)
  list(APPEND _preset_outputs "${R7QX_FACTORY_PRESET_DIR}/${p}.vstpreset")
endforeach()
# Engines read a default pattern from the user's data folder: the generator sees an empty one,
# so the presets never depend on the machine that builds them.
add_custom_command(OUTPUT ${_preset_outputs}
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${R7QX_FACTORY_PRESET_DIR}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_BINARY_DIR}/generated/preset-data-home"
  COMMAND ${CMAKE_COMMAND} -E env "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/generated/preset-data-home"
          $<TARGET_FILE:r7qx_make_presets> "${R7QX_FACTORY_PRESET_DIR}"
  DEPENDS r7qx_make_presets
  COMMENT "Factory presets")
add_custom_target(r7qx_factory_presets ALL DEPENDS ${_preset_outputs})

if(COMMAND r7qx_add_bundle_resource)
  foreach(p IN LISTS R7QX_FACTORY_PRESETS)
    r7qx_add_bundle_resource("${R7QX_FACTORY_PRESET_DIR}/${p}.vstpreset" NAME "Presets/${p}.vstpreset"
      DEPENDS r7qx_factory_presets)
  endforeach()
endif()

# Every factory preset loads through the render tool (as a host loads a .vstpreset) and plays
# audibly: a held key starts the sequencer presets, which then also send their notes out.
if(R7QX_BUILD_TESTS AND TARGET r7qx_render)
  foreach(p IN LISTS R7QX_FACTORY_PRESETS)
    string(REGEX REPLACE "[^A-Za-z0-9]" "" test_name "${p}")
    set(expect "rms -[1-3]?[0-9]\\.[0-9] dBFS")
    if(p MATCHES "^(Sequences|Distortion)/")
      set(expect "rms -[1-3]?[0-9]\\.[0-9] dBFS, [1-9][0-9]* MIDI events out")
    endif()
    add_test(NAME render.factoryPreset.${test_name}
      COMMAND $<TARGET_FILE:r7qx_render> --bundle ${R7QX_BUNDLE_DIR}
              --state "${R7QX_BUNDLE_DIR}/Contents/Resources/Presets/${p}.vstpreset"
              --note 48,0,3 --bars 1 --out ${CMAKE_BINARY_DIR}/render-preset-${test_name}.wav)
    set_tests_properties(render.factoryPreset.${test_name} PROPERTIES LABELS tools
      PASS_REGULAR_EXPRESSION "${expect}" FAIL_REGULAR_EXPRESSION "non-finite|refused|not a valid"
      ENVIRONMENT "XDG_DATA_HOME=${CMAKE_BINARY_DIR}/test-data-home")
  endforeach()
endif()

# The preset tests play the generated files.
if(R7QX_BUILD_TESTS AND TARGET r7qx_tests_presets)
  target_compile_definitions(r7qx_tests_presets PRIVATE R7QX_FACTORY_PRESET_DIR="${R7QX_FACTORY_PRESET_DIR}")
  add_dependencies(r7qx_tests_presets r7qx_factory_presets)
endif()
