#include "platform/opener.hpp"

#include <gtest/gtest.h>

namespace qlm {
namespace {

TEST(FileUri, EncodesEverythingButUnreservedCharacters) {
  EXPECT_EQ(platform::file_uri("/a b/c'd/\xC3\xA9~_-.x"), "file:///a%20b/c%27d/%C3%A9~_-.x");
}

}  // namespace
}  // namespace qlm
