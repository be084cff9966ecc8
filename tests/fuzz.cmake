# libFuzzer targets (TOOLKIT_FUZZ=ON, configured with clang: see
# tests/fuzz/*/build.sh). Each target compiles the code it drives into
# itself with the fuzzer's coverage and AddressSanitizer and
# UndefinedBehaviorSanitizer; libtiff, libjpeg and Tcl are not instrumented.
# The inputs they find go under tests/crashers/<folder>/, which the test
# suite replays in every build.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TOOLKIT_FUZZ needs clang: CC=clang-14 CXX=clang++-14 cmake -DTOOLKIT_FUZZ=ON ...")
endif()
set(fuzz_dir ${CMAKE_SOURCE_DIR}/tests/fuzz)
set(fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

function(toolkit_fuzzer target)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;INCLUDES;LIBS;DEFINES" ${ARGN})
  add_executable(${target} ${FUZZ_SOURCES})
  target_compile_options(${target} PRIVATE ${fuzz_flags} -fsanitize=fuzzer-no-link)
  target_link_options(${target} PRIVATE ${fuzz_flags} -fsanitize=fuzzer)
  target_include_directories(${target} PRIVATE ${FUZZ_INCLUDES})
  target_compile_definitions(${target} PRIVATE ${FUZZ_DEFINES})
  target_link_libraries(${target} PRIVATE ${FUZZ_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

# The SGI library's own sources, as the library target lists them.
get_target_property(image_sources image SOURCES)
list(FILTER image_sources INCLUDE REGEX "\\.cpp$")
list(TRANSFORM image_sources PREPEND ${CMAKE_SOURCE_DIR}/image/)
toolkit_fuzzer(sgi_fuzzer
  SOURCES ${fuzz_dir}/sgi/sgi_fuzzer.cpp ${image_sources}
  INCLUDES ${CMAKE_SOURCE_DIR}/image ${fuzz_dir}/sgi)

# The photo formats run in a real Tcl interpreter with a stand-in for Tk's
# photo (fake_tk.cpp, built with the stubs like the formats). The
# interpreter itself is created through the real library (boot_tcl.c, no
# stubs), which fills the stub table.
set(photo_includes ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/util ${TCL_INCLUDE_PATH}
  ${TK_INCLUDE_PATH})
set(photo_defines USE_TCL_STUBS USE_TK_STUBS)
add_library(fuzz_boot_tcl OBJECT ${fuzz_dir}/tiffjpeg/boot_tcl.c)
target_include_directories(fuzz_boot_tcl PRIVATE ${TCL_INCLUDE_PATH})
add_library(fuzz_fake_tk OBJECT ${fuzz_dir}/tiffjpeg/fake_tk.cpp)
target_include_directories(fuzz_fake_tk PRIVATE ${photo_includes})
target_compile_definitions(fuzz_fake_tk PRIVATE ${photo_defines})
foreach(harness fuzz_boot_tcl fuzz_fake_tk)
  target_compile_options(${harness} PRIVATE ${fuzz_flags} -fsanitize=fuzzer-no-link)
endforeach()
set(photo_harness $<TARGET_OBJECTS:fuzz_fake_tk> $<TARGET_OBJECTS:fuzz_boot_tcl>)
set(photo_libs ${TCL_STUB_LIBRARY} ${TCL_LIBRARY} TIFF::TIFF JPEG::JPEG)

# The colour promotion's sources, as its library target lists them.
get_target_property(promote_sources tiff_promote SOURCES)
list(TRANSFORM promote_sources PREPEND ${CMAKE_SOURCE_DIR}/util/)

# The TIFF decoder's sources, and the typed images it reads into.
get_target_property(decode_sources tiff_decode SOURCES)
list(TRANSFORM decode_sources PREPEND ${CMAKE_SOURCE_DIR}/util/)
list(APPEND decode_sources ${CMAKE_SOURCE_DIR}/base/typedImage.cpp)

toolkit_fuzzer(tiff_read_fuzzer
  SOURCES ${fuzz_dir}/tiffjpeg/tiff_read_fuzzer.cpp ${CMAKE_SOURCE_DIR}/util/formatTiff.cpp
          ${promote_sources} ${decode_sources} ${CMAKE_SOURCE_DIR}/util/tiffWrite.cpp
          ${photo_harness}
  INCLUDES ${photo_includes} DEFINES ${photo_defines} LIBS ${photo_libs})
toolkit_fuzzer(tiff_typed_fuzzer
  SOURCES ${fuzz_dir}/tiffjpeg/tiff_typed_fuzzer.cpp ${decode_sources} ${photo_harness}
  INCLUDES ${photo_includes} DEFINES ${photo_defines} LIBS ${photo_libs})
toolkit_fuzzer(jpeg_read_fuzzer
  SOURCES ${fuzz_dir}/tiffjpeg/jpeg_read_fuzzer.cpp ${CMAKE_SOURCE_DIR}/util/formatJpeg.cpp
          ${photo_harness}
  INCLUDES ${photo_includes} DEFINES ${photo_defines} LIBS ${photo_libs})
toolkit_fuzzer(tiff_promote_fuzzer
  SOURCES ${fuzz_dir}/tiffjpeg/tiff_promote_fuzzer.cpp ${promote_sources}
  INCLUDES ${CMAKE_SOURCE_DIR}/util LIBS TIFF::TIFF)

add_custom_target(toolkit_fuzzers DEPENDS sgi_fuzzer tiff_read_fuzzer jpeg_read_fuzzer
  tiff_promote_fuzzer tiff_typed_fuzzer)
