# Windows: the D2XX front as Ftd2xx.dll, the vendor's file name, with the 41 entry points exported
# by their plain names (__stdcall adds no decoration on x64) beside the control API.
#
# A variant that lacks one entry point compiles the front again with that function renamed: the
# export table then has no entry of that name, as a library without it would.
function(tarnsim_d2xx_dll target output_dir hidden)
  if(hidden)
    add_library(${target} SHARED d2xx_front.cpp)
    target_compile_definitions(${target} PRIVATE ${hidden}=tarnsim_variant_without_${hidden})
  else()
    add_library(${target} SHARED $<TARGET_OBJECTS:tarnsim_d2xx_objects>)
  endif()
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,tarnsim_core>" Threads::Threads)
  target_link_libraries(${target} PUBLIC d2xx_api)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR}/sim/include)
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME Ftd2xx
    PREFIX ""
    RUNTIME_OUTPUT_DIRECTORY ${output_dir}
    ARCHIVE_OUTPUT_DIRECTORY ${output_dir}/import)
endfunction()
