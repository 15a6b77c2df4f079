# ota_finish_add_pins_library(<target> <pins.json>)
#
# Generates the BuildPins translation unit from a pins file with
# ota-finish-pins-gen and builds it as a static library <target>. Link it
# after ota_finish_core. The generator refuses a malformed pins file, which
# fails the build with a message naming the member.
function(ota_finish_add_pins_library target pins_file)
  get_filename_component(pins_file "${pins_file}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_values.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
    COMMAND ota-finish-pins-gen "${pins_file}" "${out}"
    DEPENDS ota-finish-pins-gen "${pins_file}"
    COMMENT "Generating pin values from ${pins_file}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC ota_finish_core)
endfunction()
