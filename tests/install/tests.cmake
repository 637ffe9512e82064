# `cmake --install` into a fresh prefix, then the installed program run from there: it must
# find its private files from its own folder, with nothing of the build or source tree.
add_test(NAME install_layout
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/install/install_test.sh ${CMAKE_BINARY_DIR})
set_tests_properties(install_layout PROPERTIES TIMEOUT 300)
