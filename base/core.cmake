# The core matrix, vector and list library. Static and position-independent,
# so it can go into both the matrix archive and shared packages.
add_library(base_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/matrixCore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/vector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/list.cpp)
set_target_properties(base_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(base_core PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/include>)
# Products promise a fixed summation order (bit-identical to a plain loop);
# contracting a multiply and an add into one fused operation would break it.
target_compile_options(base_core PRIVATE -ffp-contract=off)
