# base_region: the region and polygon library (sets of pixels as sorted
# spans, polygon fill, outline tracing), with particles, shape measurements,
# thresholds and the statistics and histograms behind `measure`. Static and
# position-independent so that libareaCmd can take it in; its symbols stay
# hidden there. Installed as libbase_region.a with its headers, imported as
# imagetoolkit::region.
add_library(base_region STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/region.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/polygon.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/regionParts.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/regionLabel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/regionBoundary.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/regionHull.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/regionShape.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/threshold.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/measureStats.cpp)
# The sample loops are written for the vectoriser.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/measureStats.cpp PROPERTIES COMPILE_OPTIONS -O3)
set_target_properties(base_region PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON
  EXPORT_NAME region)
# C++ inside: a program linked by the C compiler needs the C++ runtime.
target_link_libraries(base_region INTERFACE $<$<NOT:$<LINK_LANGUAGE:CXX>>:stdc++>)
target_sources(base_region PUBLIC FILE_SET HEADERS
  BASE_DIRS ${CMAKE_SOURCE_DIR}/include
  FILES
    ${CMAKE_SOURCE_DIR}/include/base/polygon.h
    ${CMAKE_SOURCE_DIR}/include/base/region.h
    ${CMAKE_SOURCE_DIR}/include/base/regionLabel.h
    ${CMAKE_SOURCE_DIR}/include/base/regionShape.h)
# base/threshold.h and base/measureStats.h are C++ over the typed-image view
# (base/typedImage.h) and stay in the build tree until the typed-image headers are installed.
install(TARGETS base_region EXPORT imagetoolkitTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${TOOLKIT_INSTALL_INCLUDEDIR})
