# What `cmake --install` and `cpack -G DEB` put under the prefix, besides
# the targets each directory installs itself (libraries with their headers,
# Tcl packages): the CMake package config, pkg-config files, the manuals and
# the viewer with its launcher. Every file finds the others by relative
# paths, so an installed or unpacked tree works wherever it lies.

include(CMakePackageConfigHelpers)

# CMake: find_package(imagetoolkit CONFIG), targets imagetoolkit::image,
# imagetoolkit::matrix and imagetoolkit::region.
install(EXPORT imagetoolkitTargets
  NAMESPACE imagetoolkit::
  DESTINATION ${TOOLKIT_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/imagetoolkitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/imagetoolkitConfig.cmake
  INSTALL_DESTINATION ${TOOLKIT_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/imagetoolkitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_BINARY_DIR}/install/imagetoolkitConfig.cmake
  ${CMAKE_BINARY_DIR}/install/imagetoolkitConfigVersion.cmake
  DESTINATION ${TOOLKIT_INSTALL_CMAKEDIR})

# pkg-config: imagetoolkit-<library>.pc, written at install time with the
# prefix installed to (normalised, so pkg-config prints plain paths), as a
# Debian package's .pc files are. The archives are static only: what they
# need (LAPACK, BLAS, the C++ runtime for a C program) is in Libs, so a
# plain `pkg-config --libs` links.
set(TOOLKIT_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
function(toolkit_pkg_config name description libs)
  set(PC_NAME ${name})
  set(PC_DESCRIPTION ${description})
  set(PC_LIBS ${libs})
  set(PC_PREFIX "@PC_PREFIX@")  # filled in at install time
  set(template ${CMAKE_BINARY_DIR}/install/imagetoolkit-${name}.pc.in)
  configure_file(${CMAKE_SOURCE_DIR}/cmake/imagetoolkit.pc.in ${template} @ONLY)
  install(CODE "
    get_filename_component(PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\" ABSOLUTE)
    cmake_path(NORMAL_PATH PC_PREFIX)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" PC_PREFIX \"\${PC_PREFIX}\")
    configure_file(${template} ${CMAKE_BINARY_DIR}/install/pc/imagetoolkit-${name}.pc @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${TOOLKIT_PC_DIR}\"
         TYPE FILE FILES ${CMAKE_BINARY_DIR}/install/pc/imagetoolkit-${name}.pc)")
endfunction()
toolkit_pkg_config(image "SGI image file library" "-limage")
toolkit_pkg_config(matrix "Matrix modules over LAPACK" "-lmatrix -llapack -lblas -lstdc++ -lm")
toolkit_pkg_config(region "Raster region and polygon library" "-lbase_region -lstdc++ -lm")

# Manuals and the viewer.
install(DIRECTORY doc/ DESTINATION ${CMAKE_INSTALL_DOCDIR} FILES_MATCHING PATTERN "*.md")
install(FILES demo/viewer.tcl DESTINATION ${TOOLKIT_INSTALL_DATADIR})
# The viewer's scripts: Tcl package "viewer", a folder of its own.
install(DIRECTORY viewer/ DESTINATION ${TOOLKIT_INSTALL_TCLDIR}/viewer1
  FILES_MATCHING PATTERN "*.tcl")
file(RELATIVE_PATH TOOLKIT_BIN_TO_TCLDIR /${CMAKE_INSTALL_BINDIR} /${TOOLKIT_INSTALL_TCLDIR})
file(RELATIVE_PATH TOOLKIT_BIN_TO_VIEWER /${CMAKE_INSTALL_BINDIR}
  /${TOOLKIT_INSTALL_DATADIR}/viewer.tcl)
configure_file(cmake/imageviewer.sh.in ${CMAKE_BINARY_DIR}/install/imageviewer @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/install/imageviewer DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian package: cpack -G DEB in the build folder. The Tcl packages are
# stub-linked, so dpkg-shlibdeps cannot see Tcl and Tk; wish comes from tk8.6.
# LAPACK and BLAS are what libmatrix.a needs at link time (any provider).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Image toolkit maintainers <imagetoolkit@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Image-analysis toolkit for Tcl/Tk: photo formats, regions, SGI and matrix libraries")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "tcl8.6, tk8.6, liblapack3 | liblapack.so.3, libblas3 | libblas.so.3")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pkg-config, liblapack-dev, libblas-dev")
include(CPack)
