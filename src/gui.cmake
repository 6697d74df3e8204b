# The window: the dialog and the application object in a library that in-process tests link, and
# the program `tarnflash`, which compiles the application source again with its process entry.
if(NOT TARNFLASH_BUILD_GUI)
  return()
endif()

find_package(wxWidgets REQUIRED COMPONENTS core base)

add_library(tarnflash_wxcore INTERFACE)
target_include_directories(tarnflash_wxcore SYSTEM INTERFACE ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(tarnflash_wxcore INTERFACE ${wxWidgets_DEFINITIONS}
                           $<$<CONFIG:Debug>:${wxWidgets_DEFINITIONS_DEBUG}>)
separate_arguments(tarnflash_wxcore_flags UNIX_COMMAND "${wxWidgets_CXX_FLAGS}")
target_compile_options(tarnflash_wxcore INTERFACE ${tarnflash_wxcore_flags})
target_link_libraries(tarnflash_wxcore INTERFACE ${wxWidgets_LIBRARIES})

add_library(tarnflash_gui STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/TarnflashconfigDlg.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/TarnflashconfigApp.cpp)
target_compile_definitions(tarnflash_gui PRIVATE TARNFLASH_APP_WITHOUT_ENTRY)
target_include_directories(tarnflash_gui PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(tarnflash_gui PUBLIC tarnflash_engine tarnflash_wxcore)

add_executable(tarnflash WIN32 ${CMAKE_CURRENT_SOURCE_DIR}/TarnflashconfigApp.cpp)
target_link_libraries(tarnflash PRIVATE tarnflash_gui)
install(TARGETS tarnflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
