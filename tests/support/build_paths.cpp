/*
 * Returns three paths, set when the tests are built, as C strings.
 */
#include "build_paths.hpp"

namespace qlm::build_paths {
const char* source_dir() { return QLM_SOURCE_DIR_TEXT; }
const char* test_fixtures() { return QLM_TEST_FIXTURES_TEXT; }
const char* program() { return QLM_BINARY_TEXT; }
}  // namespace qlm::build_paths
