#include "platform/credentials.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace qlm {
namespace {

// The real Secret Service, when the test run provides one (scripts/with-keyring).
TEST(CredentialStore, SecretServiceRoundTrip) {
  if (!std::getenv("QLM_KEYRING_READY")) GTEST_SKIP() << "no Secret Service session (run through scripts/with-keyring)";
  ::unsetenv("QLM_CREDENTIAL_STORE");
  ASSERT_TRUE(platform::credential_set("s3cret-key", /*in_memory=*/false)) << "set";
  auto got = platform::credential_get(/*in_memory=*/false);
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(*got, std::optional<std::string>("s3cret-key"));
  ASSERT_TRUE(platform::credential_remove(/*in_memory=*/false));
  got = platform::credential_get(/*in_memory=*/false);
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  ::setenv("QLM_CREDENTIAL_STORE", "memory", 1);
}

}  // namespace
}  // namespace qlm
