/*
 * Checks that new_uuid gives lower-case version 4 text with a proper variant digit, different on
 * each of two calls.
 */
#include "util/uuid.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace qlm {
namespace {

TEST(Uuid, Version4LowerCase) {
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = new_uuid(), b = new_uuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qlm
