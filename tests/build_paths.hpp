#pragma once
// Where the checkout, its test fixtures and the built program are. Compiled into one
// object (tests/support/build_paths.cpp), so no other test object depends on the folder
// the checkout happens to be in. Every test and benchmark file sees these names.
namespace qlm::build_paths {
const char* source_dir();
const char* test_fixtures();
const char* program();
}  // namespace qlm::build_paths

#define QLM_SOURCE_DIR (::qlm::build_paths::source_dir())
#define QLM_TEST_FIXTURES (::qlm::build_paths::test_fixtures())
#define QLM_BINARY (::qlm::build_paths::program())
