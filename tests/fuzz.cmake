# libFuzzer targets (TOOLKIT_FUZZ=ON, configured with clang; scripts/fuzz.sh
# builds and runs them all, as CI does). Each target compiles the code it
# drives into itself with the fuzzer's coverage and AddressSanitizer and
# UndefinedBehaviorSanitizer; libtiff, libjpeg and Tcl are not instrumented.
# The sources come from the library targets themselves, so a file added to
# a library is fuzzed without an edit here. The inputs the targets find go
# under tests/crashers/<folder>/, which the test suite replays in every
# build and scripts/fuzz.sh replays through the targets.
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "TOOLKIT_FUZZ needs clang: CC=clang-14 CXX=clang++-14 cmake -DTOOLKIT_FUZZ=ON ...")
endif()
set(fuzz_dir ${CMAKE_SOURCE_DIR}/tests/fuzz)
set(fuzz_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

# The C and C++ sources of a library target, as absolute paths.
function(toolkit_sources_of target out)
  get_target_property(sources ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  list(FILTER sources INCLUDE REGEX "\\.(c|cpp)$")
  list(TRANSFORM sources PREPEND ${dir}/ REGEX "^[^/]")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

# Instrumented code shared by several targets.
function(toolkit_fuzz_objects target)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;INCLUDES;DEFINES" ${ARGN})
  add_library(${target} OBJECT ${FUZZ_SOURCES})
  target_compile_options(${target} PRIVATE ${fuzz_flags} -fsanitize=fuzzer-no-link)
  target_include_directories(${target} PRIVATE ${FUZZ_INCLUDES})
  target_compile_definitions(${target} PRIVATE ${FUZZ_DEFINES})
endfunction()

function(toolkit_fuzzer target)
  cmake_parse_arguments(FUZZ "" "" "SOURCES;INCLUDES;LIBS;DEFINES" ${ARGN})
  add_executable(${target} ${FUZZ_SOURCES})
  target_compile_options(${target} PRIVATE ${fuzz_flags} -fsanitize=fuzzer-no-link)
  target_link_options(${target} PRIVATE ${fuzz_flags} -fsanitize=fuzzer)
  target_include_directories(${target} PRIVATE ${FUZZ_INCLUDES})
  target_compile_definitions(${target} PRIVATE ${FUZZ_DEFINES})
  target_link_libraries(${target} PRIVATE ${FUZZ_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
  set_property(GLOBAL APPEND PROPERTY TOOLKIT_FUZZERS ${target})
endfunction()

# The SGI image library alone.
toolkit_sources_of(image image_sources)
toolkit_fuzz_objects(fuzz_image SOURCES ${image_sources} INCLUDES ${CMAKE_SOURCE_DIR}/image)
toolkit_fuzzer(sgi_fuzzer
  SOURCES ${fuzz_dir}/sgi/sgi_fuzzer.cpp $<TARGET_OBJECTS:fuzz_image>
  INCLUDES ${CMAKE_SOURCE_DIR}/image ${fuzz_dir}/sgi)

# The TIFF colour promotion alone.
toolkit_sources_of(tiff_promote promote_sources)
toolkit_fuzz_objects(fuzz_promote SOURCES ${promote_sources}
  INCLUDES ${CMAKE_SOURCE_DIR}/util $<TARGET_PROPERTY:TIFF::TIFF,INTERFACE_INCLUDE_DIRECTORIES>)
toolkit_fuzzer(tiff_promote_fuzzer
  SOURCES ${fuzz_dir}/tiffjpeg/tiff_promote_fuzzer.cpp $<TARGET_OBJECTS:fuzz_promote>
  INCLUDES ${CMAKE_SOURCE_DIR}/util LIBS TIFF::TIFF)

# The photo formats: the sources of the picFmt package, run in a real Tcl
# interpreter with a stand-in for Tk's photo (fake_tk.cpp, built with the
# stubs like the formats; only the formats' procedures are called). The
# interpreter itself is created through the real library (boot_tcl.c, no
# stubs), which also fills the stub table for every target.
set(photo_includes ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/util ${CMAKE_SOURCE_DIR}/image
  ${TCL_INCLUDE_PATH} ${TK_INCLUDE_PATH} $<TARGET_PROPERTY:TIFF::TIFF,INTERFACE_INCLUDE_DIRECTORIES>
  $<TARGET_PROPERTY:JPEG::JPEG,INTERFACE_INCLUDE_DIRECTORIES>)
set(photo_defines USE_TCL_STUBS USE_TK_STUBS)
toolkit_sources_of(picFmt picfmt_sources)
# All but the package entry, whose Tk_InitStubs would bring in Tk's stub
# table beside the fake one.
list(FILTER picfmt_sources EXCLUDE REGEX "/picFmt\\.cpp$")
toolkit_fuzz_objects(fuzz_picfmt SOURCES ${picfmt_sources} ${fuzz_dir}/tiffjpeg/fake_tk.cpp
  INCLUDES ${photo_includes} DEFINES ${photo_defines})
# The TIFF decoder the photo format and typed images share, and the typed
# images it reads into.
toolkit_sources_of(tiff_decode decode_sources)
toolkit_sources_of(base_typed typed_sources)
toolkit_fuzz_objects(fuzz_decode SOURCES ${decode_sources} ${typed_sources}
  INCLUDES ${photo_includes} DEFINES USE_TCL_STUBS)
toolkit_fuzz_objects(fuzz_boot_tcl SOURCES ${fuzz_dir}/tiffjpeg/boot_tcl.c INCLUDES ${TCL_INCLUDE_PATH})
set(photo_objects $<TARGET_OBJECTS:fuzz_picfmt> $<TARGET_OBJECTS:fuzz_promote>
  $<TARGET_OBJECTS:fuzz_decode>
  $<TARGET_OBJECTS:fuzz_image> $<TARGET_OBJECTS:fuzz_boot_tcl>)
set(photo_libs ${TCL_STUB_LIBRARY} ${TCL_LIBRARY} TIFF::TIFF JPEG::JPEG)
foreach(name IN ITEMS tiffjpeg/tiff_read tiffjpeg/tiff_typed tiffjpeg/jpeg_read raw/raw_read
                      sgi/sgi_photo)
  get_filename_component(target ${name} NAME)
  toolkit_fuzzer(${target}_fuzzer
    SOURCES ${fuzz_dir}/${name}_fuzzer.cpp ${photo_objects}
    INCLUDES ${photo_includes} ${fuzz_dir}/tiffjpeg DEFINES ${photo_defines} LIBS ${photo_libs})
endforeach()

# Typed images from raw and SGI files: the typed-image files of the areaCmd
# library (the command, its file, TIFF and render parts, and the optional
# Tk they call through), without the region and measurement code
# (no_regions.cpp answers for the region lookup that `fill` makes). Tk is
# linked through its real stubs but never loaded, so no photo is reached.
toolkit_sources_of(areaCmd areacmd_sources)
list(FILTER areacmd_sources INCLUDE REGEX "/(typedImage[A-Za-z]*|tkOptional)\\.cpp$")
set(typed_includes ${photo_includes} ${CMAKE_SOURCE_DIR}/tcl)
toolkit_fuzz_objects(fuzz_typed_files SOURCES ${areacmd_sources}
  INCLUDES ${typed_includes} DEFINES ${photo_defines})
toolkit_fuzzer(typed_file_fuzzer
  SOURCES ${fuzz_dir}/typed/typed_file_fuzzer.cpp ${fuzz_dir}/typed/no_regions.cpp
          $<TARGET_OBJECTS:fuzz_typed_files>
          $<TARGET_OBJECTS:fuzz_decode> $<TARGET_OBJECTS:fuzz_image> $<TARGET_OBJECTS:fuzz_boot_tcl>
  INCLUDES ${typed_includes} DEFINES ${photo_defines}
  LIBS ${TCL_STUB_LIBRARY} ${TK_STUB_LIBRARY} ${TCL_LIBRARY} TIFF::TIFF)

get_property(fuzzers GLOBAL PROPERTY TOOLKIT_FUZZERS)
add_custom_target(toolkit_fuzzers DEPENDS ${fuzzers})
