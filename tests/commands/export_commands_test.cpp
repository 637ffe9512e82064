// The last export as the page asks for it: through the program's command line.
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace qlm {
namespace {

TEST(LastPackExport, NeverExportedIsNullAndAnUnknownProjectFails) {
  test::TempDir home;
  auto project = test::invoke_ok(home.path(), "create_project", {{"title", "Book"}, {"author", "A"}});
  EXPECT_TRUE(test::invoke_ok(home.path(), "last_pack_export", {{"projectId", project["id"]}}).is_null());
  EXPECT_EQ(test::invoke_refused(home.path(), "last_pack_export", {{"projectId", "no-such-project"}}),
            "Query returned no rows\n");
}

}  // namespace
}  // namespace qlm
