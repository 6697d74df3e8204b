# The adapter (cd2xx), the engine (tarnConfig) and the platform layer. Non-GUI: wxBase only, so
# tests, benchmarks and other front ends use the engine without a display.

find_package(wxWidgets REQUIRED COMPONENTS base)

# wxBase as a usage requirement of its own, so the window's find_package of more components does
# not change what the engine links.
add_library(tarnflash_wxbase INTERFACE)
target_include_directories(tarnflash_wxbase SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(tarnflash_wxbase INTERFACE ${wxWidgets_DEFINITIONS}
                           $<$<CONFIG:Debug>:${wxWidgets_DEFINITIONS_DEBUG}>)
separate_arguments(tarnflash_wxbase_flags UNIX_COMMAND "${wxWidgets_CXX_FLAGS}")
target_compile_options(tarnflash_wxbase INTERFACE ${tarnflash_wxbase_flags})
target_link_libraries(tarnflash_wxbase INTERFACE ${wxWidgets_LIBRARIES})

# Platform services: one source per platform, picked here rather than at the call sites.
if(WIN32)
  set(tarnflash_platform_suffix win32)
else()
  set(tarnflash_platform_suffix posix)
endif()
add_library(tarnflash_platform STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/driver_library_${tarnflash_platform_suffix}.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/platform/file_reader_${tarnflash_platform_suffix}.cpp)
target_include_directories(tarnflash_platform PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tarnflash_platform PRIVATE tarnflash_layout ${CMAKE_DL_LIBS})

add_library(tarnflash_engine STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/board_discovery.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/cd2xx.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/Tarnconfig.cpp)
target_include_directories(tarnflash_engine PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tarnflash_engine PUBLIC d2xx_api tarnflash_wxbase PRIVATE tarnflash_platform)
