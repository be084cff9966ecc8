# toolkit_tcl_package(<target> SOURCES ... [TK] [LIBS ...])
#
# A loadable Tcl package: a shared library named lib<target>.so built
# against the stub libraries only, so one binary loads into any 8.6
# interpreter. Only the symbols marked TOOLKIT_EXPORT (the load entries and
# the exported records) are visible.
function(toolkit_tcl_package target)
  cmake_parse_arguments(PKG "TK" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${PKG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE
    ${TCL_INCLUDE_PATH} ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(${target} PRIVATE USE_TCL_STUBS)
  target_link_libraries(${target} PRIVATE ${TCL_STUB_LIBRARY} ${PKG_LIBS})
  if(PKG_TK)
    target_include_directories(${target} PRIVATE ${TK_INCLUDE_PATH})
    target_compile_definitions(${target} PRIVATE USE_TK_STUBS)
    target_link_libraries(${target} PRIVATE ${TK_STUB_LIBRARY})
  endif()
  target_link_options(${target} PRIVATE -Wl,--no-undefined)
  if(TOOLKIT_SANITIZE)
    # The sanitizer runtimes come from the preloaded libasan of the host
    # interpreter; --no-undefined cannot see them at link time.
    target_link_options(${target} PRIVATE -Wl,--allow-shlib-undefined)
  endif()
endfunction()
