# The example program of the README, compiled as a C program by the command
# the README gives for the build tree, against the archive this build
# produced. The output is printed only when the program exits cleanly. (The
# installed form, through pkg-config and find_package, is in install.cmake.)
set(example_flags -std=c11 -Wall -Wextra -Werror)
if(TOOLKIT_SANITIZE)
  list(APPEND example_flags -fsanitize=address,undefined)
endif()
string(JOIN " " example_flags ${example_flags})
add_test(NAME matrix.example
  COMMAND sh -c "${CMAKE_C_COMPILER} ${example_flags} -I'${CMAKE_SOURCE_DIR}/matrix' -I'${CMAKE_SOURCE_DIR}/include' '${CMAKE_SOURCE_DIR}/demo/matrix_example.c' -L'${TOOLKIT_LIB_DIR}' -lmatrix -llapack -lblas -lstdc++ -lm -o matrix_example && ./matrix_example > matrix_example.out && cat matrix_example.out"
  WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(matrix.example PROPERTIES
  ENVIRONMENT "${TEST_ENV}" LABELS gtest
  PASS_REGULAR_EXPRESSION "det\\(A\\) = 8\nx = 1 1 2\n-log p\\(x\\) = 2.720517\n")
