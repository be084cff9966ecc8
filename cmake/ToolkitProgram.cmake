# toolkit_program(<target> <source>)
#
# A test or benchmark program built from one source file. It links whatever
# libraries of ours exist (the linker drops the ones it does not use) and
# knows where the source and build trees are.
function(toolkit_program target source)
  add_executable(${target} ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  foreach(lib image matrix base_core base_region)
    if(TARGET ${lib})
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
  target_compile_definitions(${target} PRIVATE
    TOOLKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOOLKIT_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
