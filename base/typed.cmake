# base_typed: typed sample images (include/base/typedImage.h), the common
# currency of the full-precision readers, measurement and display. Static and
# position-independent so that the Tcl packages can take it in.
add_library(base_typed STATIC ${CMAKE_CURRENT_SOURCE_DIR}/typedImage.cpp)
set_target_properties(base_typed PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(base_typed PUBLIC ${CMAKE_SOURCE_DIR}/include)
