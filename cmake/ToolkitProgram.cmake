# toolkit_program(<target> <source> [LIBS <library> ...])
#
# A test or benchmark program built from one source file, linking exactly
# the libraries it names, and knowing where the source and build trees are.
function(toolkit_program target source)
  cmake_parse_arguments(PROG "" "" "LIBS" ${ARGN})
  add_executable(${target} ${source})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/include)
  target_link_libraries(${target} PRIVATE ${PROG_LIBS})
  target_compile_definitions(${target} PRIVATE
    TOOLKIT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TOOLKIT_BINARY_DIR="${CMAKE_BINARY_DIR}")
endfunction()
