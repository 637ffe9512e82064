# The lock annotations (src/util/mutex.hpp) are checked by clang's -Wthread-safety: the
# library is compiled again with clang++ in a build folder of its own, and any finding
# fails this test (scripts/check-thread-safety).
add_test(NAME thread_safety_clang
  COMMAND bash ${CMAKE_SOURCE_DIR}/scripts/check-thread-safety ${CMAKE_BINARY_DIR}/thread-safety)
set_tests_properties(thread_safety_clang PROPERTIES TIMEOUT 900)
