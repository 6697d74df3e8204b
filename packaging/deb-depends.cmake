# Run by CPack once it has staged the package's files, before it builds the Debian package: the
# package's Depends, computed by dpkg-shlibdeps from the staged ELF files.
#
# CPack's own CPACK_DEBIAN_PACKAGE_SHLIBDEPS computes the same, but it also gives the package
# postinst and postrm scripts that run ldconfig whenever a shared library lies anywhere under
# /usr/lib. Ours is private (lib/tarnflash/libftd2xx.so, opened by its path, never looked up in
# the loader's cache), so the package needs no maintainer scripts at all.

find_program(DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)

file(GLOB_RECURSE staged_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*")
set(elf_files "")
foreach(staged IN LISTS staged_files)
  file(READ "${staged}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")
    list(APPEND elf_files "${staged}")
  endif()
endforeach()
if(NOT elf_files)
  message(FATAL_ERROR "No program or library was staged for the package in ${CPACK_TEMPORARY_DIRECTORY}")
endif()

# dpkg-shlibdeps runs in a source package's top folder: an empty debian/control is enough, kept
# out of the staged tree.
set(work_dir "${CPACK_TOPLEVEL_DIRECTORY}/deb-depends")
file(REMOVE_RECURSE "${work_dir}")
file(WRITE "${work_dir}/debian/control" "")
execute_process(COMMAND "${DPKG_SHLIBDEPS}" -O ${elf_files}
  WORKING_DIRECTORY "${work_dir}"
  OUTPUT_VARIABLE substitutions
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT substitutions MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps gave no dependencies for ${elf_files} (status ${status}): ${errors}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
message(STATUS "Depends: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
