#pragma once
// Log contents for the diagnostic bundle's tests: lines of letters in a pattern of the seed's
// choosing, and writing them where a log would be.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "util/files.hpp"

namespace qlm::test {

inline std::string pattern_bytes(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed + i / 61) % 26);
  for (size_t i = 60; i < n; i += 61) s[i] = '\n';
  return s;
}

inline void write_bytes(const std::filesystem::path& p, const std::string& data) {
  std::filesystem::create_directories(p.parent_path());
  ASSERT_TRUE(write_file(p, data));
}

}  // namespace qlm::test
