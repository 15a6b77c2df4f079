# ota_finish_add_pins_library(<target> <pins.json>)
#
# Generates the BuildPins translation unit from a pins file with
# ota-finish-pins-gen and builds it as a static library <target>. Link it
# after ota_finish_core. The generator refuses a malformed pins file, which
# fails the build with a message naming the member.
#
# A cross build runs its own generator under CMAKE_CROSSCOMPILING_EMULATOR
# (the armhf build: qemu-arm). One without an emulator (the Android NDK's)
# names a host build's generator in OTA_FINISH_HOST_PINS_GEN instead.
set(OTA_FINISH_HOST_PINS_GEN "" CACHE FILEPATH
    "A host build's ota-finish-pins-gen, for cross builds that cannot run their own")

function(ota_finish_add_pins_library target pins_file)
  get_filename_component(pins_file "${pins_file}" ABSOLUTE)
  set(generator ota-finish-pins-gen)
  if(OTA_FINISH_HOST_PINS_GEN)
    set(generator "${OTA_FINISH_HOST_PINS_GEN}")
  endif()
  set(out "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}_values.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/generated"
    COMMAND "${generator}" "${pins_file}" "${out}"
    DEPENDS "${generator}" "${pins_file}"
    COMMENT "Generating pin values from ${pins_file}"
    VERBATIM)
  add_library(${target} STATIC "${out}")
  target_link_libraries(${target} PUBLIC ota_finish_core)
endfunction()
