# base_region: the region and polygon library (sets of pixels as sorted
# spans, polygon fill, outline tracing). Static and position-independent so
# that libareaCmd can take it in; its symbols stay hidden there.
add_library(base_region STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/region.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/polygon.cpp)
set_target_properties(base_region PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(base_region PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)
