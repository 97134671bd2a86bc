# Files shipped in the bundle's Contents/Resources folder.
#
#   r7qx_add_bundle_resource(<file> [NAME <name-in-bundle>] [DEPENDS <targets>...])
#
# <file> is a source file or the OUTPUT of an add_custom_command in the top-level CMakeLists
# (name its producing target in DEPENDS when it comes from elsewhere). Call it anywhere in the
# configure run; the copy rules are made at the end of the top-level directory, and the module
# target R7QX depends on them, so `cmake --build` always leaves a complete bundle.
# Example (the factory wavetables):
#   r7qx_add_bundle_resource(${CMAKE_SOURCE_DIR}/engine/data/wavetable NAME wavetable)

function(r7qx_add_bundle_resource file)
  cmake_parse_arguments(ARG "" "NAME" "DEPENDS" ${ARGN})
  get_filename_component(abs "${file}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  if(NOT ARG_NAME)
    get_filename_component(ARG_NAME "${abs}" NAME)
  endif()
  string(REPLACE ";" "," deps "${ARG_DEPENDS}")
  set_property(GLOBAL APPEND PROPERTY R7QX_BUNDLE_RESOURCES "${abs}|${ARG_NAME}|${deps}")
endfunction()

# Called once, deferred to the end of the top-level CMakeLists.
function(_r7qx_finish_bundle_resources)
  get_property(entries GLOBAL PROPERTY R7QX_BUNDLE_RESOURCES)
  set(outputs "")
  set(dep_targets "")
  foreach(entry IN LISTS entries)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 src)
    list(GET parts 1 name)
    set(deps "")
    list(LENGTH parts n)
    if(n GREATER 2)
      list(GET parts 2 deps)
      string(REPLACE "," ";" deps "${deps}")
      list(APPEND dep_targets ${deps})
    endif()
    set(dst "${R7QX_BUNDLE_DIR}/Contents/Resources/${name}")
    # A name may hold sub-folders ("Presets/Bass/x.vstpreset").
    get_filename_component(dst_dir "${dst}" DIRECTORY)
    add_custom_command(OUTPUT "${dst}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${dst_dir}"
      COMMAND ${CMAKE_COMMAND} -E copy_if_different "${src}" "${dst}"
      DEPENDS "${src}" ${deps}
      COMMENT "Bundle resource ${name}")
    list(APPEND outputs "${dst}")
  endforeach()
  add_custom_target(r7qx_bundle_resources ALL DEPENDS ${outputs})
  if(dep_targets)
    add_dependencies(r7qx_bundle_resources ${dep_targets})
  endif()
  add_dependencies(R7QX r7qx_bundle_resources)
endfunction()
