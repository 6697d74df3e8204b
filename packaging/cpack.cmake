# The Debian package: both programs, the private D2XX library, the udev rule, the desktop entry,
# the icon and the manual page, with its dependencies computed from the binaries
# (dpkg-shlibdeps). Built from a tree configured for the prefix /usr, where the udev rule goes to
# /usr/lib/udev/rules.d: `make package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnflash)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tarnflash")
set(CPACK_PACKAGE_CONTACT "tarnflash developers <tarnflash@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programmer for the SPI flash of the Tarn Artix 7 FPGA Module")
set(CPACK_PACKAGE_DESCRIPTION
    "Writes an FPGA configuration image into the SPI configuration flash of a Tarn Artix 7 FPGA\n"
    "Module through the board's FTDI USB bridge, verifies it and reads it back. A window for\n"
    "the desktop, and tarnflash-cli for scripts and production. Reaches the board through a\n"
    "D2XX library of its own over libftdi1 and libusb; no vendor driver is needed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The private D2XX library is found by the programs by path, not through the loader.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/${TARNFLASH_PRIVATE_LIBDIR})
set(CPACK_STRIP_FILES ON)
include(CPack)
