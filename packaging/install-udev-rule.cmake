# Installs the board's udev rule into a folder outside the prefix (TARNFLASH_UDEV_RULES_DIR when
# it is absolute: /etc/udev/rules.d for any prefix but /usr). `cmake --install` runs it with
#   tarnflash_udev_rule       the rule file
#   tarnflash_udev_rules_dir  the folder udev reads it from
#
# A staged install (DESTDIR set, as for a package) puts the rule into that folder inside the
# stage, and so does anyone who may write the folder (root). A user who installs to a prefix of
# their own cannot: the rule then goes under the prefix, which udev does not read, and the output
# says how to enable it, so that the rest of the install succeeds.

# The install runs this outside the project, with no policies set; include() keeps this local.
cmake_policy(VERSION 3.24)

# Whether the install can create the file in `folder`: the nearest folder of its path that exists
# decides, as the install creates the missing ones.
function(tarnflash_can_write folder result)
  while(NOT EXISTS "${folder}")
    get_filename_component(folder "${folder}" DIRECTORY)
  endwhile()
  execute_process(COMMAND test -w "${folder}" RESULT_VARIABLE status)
  if(status EQUAL 0)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

get_filename_component(tarnflash_udev_rule_name "${tarnflash_udev_rule}" NAME)
tarnflash_can_write("${tarnflash_udev_rules_dir}" tarnflash_udev_rules_dir_writable)

if(NOT "$ENV{DESTDIR}" STREQUAL "" OR tarnflash_udev_rules_dir_writable)
  # What install(FILES) does for an absolute destination, so that CPack can refuse one.
  list(APPEND CMAKE_ABSOLUTE_DESTINATION_FILES "${tarnflash_udev_rules_dir}/${tarnflash_udev_rule_name}")
  if(CMAKE_ERROR_ON_ABSOLUTE_INSTALL_DESTINATION)
    message(FATAL_ERROR "This install takes no folder outside the prefix, as the udev rule's "
                        "${tarnflash_udev_rules_dir} is: configure with -DTARNFLASH_UDEV_RULES_DIR=lib/udev/rules.d")
  endif()
  file(INSTALL DESTINATION "${tarnflash_udev_rules_dir}" TYPE FILE FILES "${tarnflash_udev_rule}")
else()
  set(tarnflash_user_rules_dir "${CMAKE_INSTALL_PREFIX}/lib/udev/rules.d")
  set(tarnflash_user_rule "${tarnflash_user_rules_dir}/${tarnflash_udev_rule_name}")
  file(INSTALL DESTINATION "${tarnflash_user_rules_dir}" TYPE FILE FILES "${tarnflash_udev_rule}")
  message(NOTICE
    "${tarnflash_udev_rules_dir} is not writable for this user, so the udev rule that gives "
    "access to the board went to\n"
    "  ${tarnflash_user_rule}\n"
    "where udev does not read it. To enable it:\n"
    "  sudo cp ${tarnflash_user_rule} ${tarnflash_udev_rules_dir}/\n"
    "  sudo udevadm control --reload-rules\n"
    "then unplug the board and plug it in again.")
endif()
