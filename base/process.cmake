# base_process: the image-processing kernels (include/base/process*.h,
# parallel.h): filters, morphology, background, distance, watershed and
# arithmetic over base::ImageView, one module per base/process*.cpp.
file(GLOB PROCESS_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/process*.cpp)
add_library(base_process STATIC ${PROCESS_SOURCES})
set_target_properties(base_process PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden
  VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(base_process PUBLIC ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(base_process PUBLIC base_typed base_region Threads::Threads)
# The sample loops are written for the vectoriser.
target_compile_options(base_process PRIVATE -O3)
