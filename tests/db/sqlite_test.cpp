/*
 * Checks, on an in-memory database, that a row callback's own error becomes the error of the query
 * that ran it.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include "db/row.hpp"

namespace qlm {
namespace {

TEST(RowReader, QueryRowFlattensAMapThatAnswersAResult) {
  auto c = db::Connection::open(":memory:");
  ASSERT_TRUE(c);
  auto none = c->query_row("SELECT 1 WHERE 0", {}, [](db::Row row) { return row.i32(0); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().what(), db::kNoRows);
  Result<int32_t> one = c->query_row("SELECT 1", {}, [](db::Row row) { return row.i32(0); });
  ASSERT_TRUE(one);
  EXPECT_EQ(*one, 1);
  // A Status-answering row callback stops the whole query at its first error.
  int seen = 0;
  auto stopped = c->query("SELECT 'a' UNION ALL SELECT NULL UNION ALL SELECT 'c'", {}, [&](db::Row row) -> Status {
    QLM_TRY(row.text(0));
    ++seen;
    return {};
  });
  ASSERT_FALSE(stopped);
  // Only 'a' was counted: the NULL fails in text before the increment, and going on to 'c' would
  // have given 2.
  EXPECT_EQ(seen, 1);
}

}  // namespace
}  // namespace qlm
