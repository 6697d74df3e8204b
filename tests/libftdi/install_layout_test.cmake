# Installs the build into a staging folder (DESTDIR, so absolute destinations stay inside it)
# and checks where the pieces for real boards land: the D2XX library at <prefix>/lib/tarnflash,
# which is where the tool installed in <prefix>/bin looks for it.
load_cache("${BUILD_DIR}" READ_WITH_PREFIX cache_
           CMAKE_INSTALL_PREFIX TARNFLASH_UDEV_RULES_DIR CMAKE_INSTALL_DATAROOTDIR)
file(REMOVE_RECURSE "${STAGE_DIR}")
execute_process(COMMAND ${CMAKE_COMMAND} -E env "DESTDIR=${STAGE_DIR}" ${CMAKE_COMMAND} --install "${BUILD_DIR}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "install failed:\n${output}")
endif()

set(prefix "${STAGE_DIR}${cache_CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${cache_TARNFLASH_UDEV_RULES_DIR}")
  set(rules "${STAGE_DIR}${cache_TARNFLASH_UDEV_RULES_DIR}")
else()
  set(rules "${prefix}/${cache_TARNFLASH_UDEV_RULES_DIR}")
endif()
foreach(expected
        "${prefix}/lib/tarnflash/libftd2xx.so"
        "${rules}/60-tarnflash.rules"
        "${prefix}/${cache_CMAKE_INSTALL_DATAROOTDIR}/applications/tarnflash.desktop")
  if(NOT EXISTS "${expected}")
    message(FATAL_ERROR "not installed: ${expected}\n${output}")
  endif()
endforeach()
file(REMOVE_RECURSE "${STAGE_DIR}")
