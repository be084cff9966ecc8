# The installed toolkit, used the way the README tells a newcomer to:
# install.prefix runs cmake --install into a scratch prefix, install.deb
# builds the Debian package with cpack and unpacks it; both then check the
# tree from outside the repository (tests/install/check-tree.sh).
get_property(packages GLOBAL PROPERTY TOOLKIT_TCL_PACKAGES)  # "name version tk library" each
string(JOIN " " package_words ${packages})

foreach(kind prefix deb)
  add_test(NAME install.${kind}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install/${kind}.sh ${CMAKE_BINARY_DIR} "${package_words}")
  set_tests_properties(install.${kind} PROPERTIES
    ENVIRONMENT "OPENBLAS_NUM_THREADS=1" LABELS install TIMEOUT 900)
endforeach()
