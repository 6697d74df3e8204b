# Header-only libraries of the build machine that the command line uses (CLI11 and nlohmann's
# JSON): their headers do not depend on the platform, so they are taken from the build machine's
# packages, staged into the build tree (the cross-build's include path then holds nothing else of
# /usr/include) and offered under the targets their packages export.
function(tarnflash_stage_host_headers target header)
  string(MAKE_C_IDENTIFIER "${target}" variable)
  find_path(TARNFLASH_HOST_${variable} ${header} PATHS /usr/include NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT TARNFLASH_HOST_${variable})
    message(FATAL_ERROR "${header} not found under /usr/include: install the build machine's package for ${target}")
  endif()
  get_filename_component(folder "${header}" DIRECTORY)
  set(staged ${CMAKE_BINARY_DIR}/host-headers)
  file(COPY ${TARNFLASH_HOST_${variable}}/${folder} DESTINATION ${staged})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${staged})
endfunction()

tarnflash_stage_host_headers(CLI11::CLI11 CLI/CLI.hpp)
tarnflash_stage_host_headers(nlohmann_json::nlohmann_json nlohmann/json.hpp)
