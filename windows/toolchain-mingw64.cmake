# Cross-build for 64-bit Windows with Debian's MinGW-w64 compilers, in their POSIX thread model
# (the one in which std::thread and std::mutex work). Every program and DLL links the compiler's
# runtime (libgcc, libstdc++, winpthreads) in, so it needs nothing but the system's DLLs.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=windows/toolchain-mingw64.cmake \
#         -DwxWidgets_CONFIG_EXECUTABLE=<wxMSW prefix>/bin/wx-config
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARNFLASH_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARNFLASH_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARNFLASH_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TARNFLASH_MINGW_HOST}-windres)

# Libraries and headers of the target only; programs (wx-config, wine) of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TARNFLASH_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# wxMSW has a prefix of its own (windows/build-wxmsw), known from the wx-config given; its
# libraries are looked for there too.
if(wxWidgets_CONFIG_EXECUTABLE)
  get_filename_component(tarnflash_wxmsw_prefix "${wxWidgets_CONFIG_EXECUTABLE}" DIRECTORY)
  get_filename_component(tarnflash_wxmsw_prefix "${tarnflash_wxmsw_prefix}" DIRECTORY)
  list(APPEND CMAKE_FIND_ROOT_PATH ${tarnflash_wxmsw_prefix})
endif()

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")
