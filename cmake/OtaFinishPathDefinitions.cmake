# ota_finish_path_definitions(<target> <NAME=VALUE>...)
#
# Compile definitions that carry this tree's paths (programs, probes, test
# data), each given only to the sources of <target> that use its name,
# themselves or through a header included by quotes from their own
# directory. The other sources then compile alike in every clone, which is
# what lets the compiler cache (scripts/lib.sh) serve a fresh clone at
# another path: an object that holds a path of the tree must be compiled
# again there, the others need not be. A source that starts using a name is
# found again at the next configure (the sources are configure
# dependencies); one that uses a name through any other header fails to
# compile, naming it.
function(ota_finish_path_definitions target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    get_filename_component(path "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    if(NOT EXISTS "${path}")
      continue()
    endif()
    get_filename_component(dir "${path}" DIRECTORY)
    file(READ "${path}" text)
    set(read "${path}")
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" header "${include}")
      if(EXISTS "${dir}/${header}")
        file(READ "${dir}/${header}" header_text)
        string(APPEND text "\n${header_text}")
        list(APPEND read "${dir}/${header}")
      endif()
    endforeach()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${read})
    foreach(definition IN LISTS ARGN)
      string(REGEX REPLACE "=.*" "" name "${definition}")
      if(text MATCHES "(^|[^A-Za-z0-9_])${name}([^A-Za-z0-9_]|$)")
        set_property(SOURCE "${path}" APPEND PROPERTY COMPILE_DEFINITIONS "${definition}")
      endif()
    endforeach()
  endforeach()
endfunction()
