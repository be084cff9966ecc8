# toolkit_tcl_package(<target> SOURCES ... [TK | TK_OPTIONAL] [LIBS ...]
#                     [VERSION <version>] [ALSO <package> ...])
#
# A loadable Tcl package: a shared library named lib<target>.so built
# against the stub libraries only, so one binary loads into any 8.6
# interpreter. Only the symbols marked TOOLKIT_EXPORT (the load entries and
# the exported records) are visible.
#
# In the build tree every package sits in build/lib under the one
# pkgIndex.tcl made from cmake/pkgIndex.tcl.in. Installed, each package gets
# a folder of its own, <tcldir>/<target><version>/, holding the library and
# a pkgIndex.tcl of its own, and joins the target toolkit_packages (what the
# viewer needs). VERSION (default 1) must match the package's
# Tcl_PkgProvide; the install tests check that it does. TK_OPTIONAL links
# Tk's stubs like TK but the package loads without Tk. ALSO names further
# packages (same version, no Tk needed) whose entries (Name_Init) live in
# this library as static packages that its own entry registers: the index
# loads the library, then `load {} Name`.
function(toolkit_tcl_package target)
  cmake_parse_arguments(PKG "TK;TK_OPTIONAL" "VERSION" "SOURCES;LIBS;ALSO" ${ARGN})
  if(NOT PKG_VERSION)
    set(PKG_VERSION 1)
  endif()
  add_library(${target} MODULE ${PKG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX "lib"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE
    ${TCL_INCLUDE_PATH} ${CMAKE_SOURCE_DIR}/include)
  target_compile_definitions(${target} PRIVATE USE_TCL_STUBS)
  target_link_libraries(${target} PRIVATE ${TCL_STUB_LIBRARY} ${PKG_LIBS})
  if(PKG_TK OR PKG_TK_OPTIONAL)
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
  add_dependencies(toolkit_packages ${target})
  # name, version and whether it needs Tk, for the install tests
  if(PKG_TK)
    set(needs_tk 1)
  else()
    set(needs_tk 0)
  endif()
  set_property(GLOBAL APPEND PROPERTY TOOLKIT_TCL_PACKAGES
    "${target} ${PKG_VERSION} ${needs_tk} ${target}")
  foreach(package ${PKG_ALSO})
    set_property(GLOBAL APPEND PROPERTY TOOLKIT_TCL_PACKAGES
      "${package} ${PKG_VERSION} 0 ${target}")
  endforeach()
  toolkit_install_tcl_package(${target} ${PKG_VERSION} ${PKG_ALSO})
endfunction()

# Installs one package into its own folder. Shared libraries of ours that it
# links (libimage) are found through an RPATH relative to the package, so
# the installed tree works under any prefix and when unpacked elsewhere.
function(toolkit_install_tcl_package target version)  # ARGN: further packages
  set(dir ${TOOLKIT_INSTALL_TCLDIR}/${target}${version})
  file(RELATIVE_PATH to_libdir /${dir} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
  install(TARGETS ${target} LIBRARY DESTINATION ${dir})

  # Tcl derives the entry name Pkg_Init from the file name when no prefix is
  # given; pass each prefix explicitly.
  set(PACKAGE_NAME ${target})
  set(PACKAGE_LINES "")
  foreach(package ${target} ${ARGN})
    string(SUBSTRING ${package} 0 1 head)
    string(SUBSTRING ${package} 1 -1 tail)
    string(TOUPPER ${head} head)
    string(TOLOWER ${tail} tail)
    if(package STREQUAL target)
      set(entry ${head}${tail})
      string(APPEND PACKAGE_LINES "package ifneeded ${package} ${version} "
        "[list load [file join $dir lib${target}.so] ${entry}]\n")
    else()
      # Tcl loads a file under one entry only: the others are static
      # packages that the library's own entry registers.
      string(APPEND PACKAGE_LINES "package ifneeded ${package} ${version} "
        "\"[list load [file join $dir lib${target}.so] ${entry}]; [list load {} ${head}${tail}]\"\n")
    endif()
  endforeach()
  set(index ${CMAKE_BINARY_DIR}/install/${target}/pkgIndex.tcl)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/pkgIndexPackage.tcl.in ${index} @ONLY)
  install(FILES ${index} DESTINATION ${dir})
endfunction()
