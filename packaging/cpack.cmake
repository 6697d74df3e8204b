# The Debian package: both programs, the private D2XX library, the udev rule, the desktop entry,
# the icon, the manual pages, the copyright file and the changelog, with its dependencies
# computed from the binaries (deb-depends.cmake). Built from a tree configured for the prefix
# /usr, where the udev rule goes to /usr/lib/udev/rules.d: `make package`.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnflash)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "tarnflash")
set(CPACK_PACKAGE_CONTACT "tarnflash developers <tarnflash@example.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "programmer for the SPI flash of the Tarn Artix 7 FPGA Module")
# Lines of at most 80 columns once the package adds its leading space.
set(CPACK_PACKAGE_DESCRIPTION "\
Writes an FPGA configuration image into the SPI configuration flash of a
Tarn Artix 7 FPGA Module through the board's FTDI USB bridge, verifies it
and reads it back. A window for the desktop, and tarnflash-cli for scripts
and production. Reaches the board through a D2XX library of its own over
libftdi1 and libusb; no vendor driver is needed.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/deb-depends.cmake)
set(CPACK_STRIP_FILES ON)
include(CPack)
