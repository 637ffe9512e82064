/*
 * Pins down how a result row hands out its values: by index, by column name, and what happens when
 * there is no row at all. The first two tests run a table of cases, each a SELECT list, a reader
 * and the expected value or exact error text, through query_row on an in-memory database. The last
 * test looks only at failures and at how a missing row is told from the others.
 */
#include "db/row.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qlm {
namespace {

// Each reader against one selected value: what it reads, or the Db error it answers.
TEST(RowReader, ColumnRulesAndTheirRefusals) {
  auto c = db::Connection::open(":memory:");
  ASSERT_TRUE(c) << c.error().what();
  using Read = std::function<Result<std::string>(const db::Row&)>;
  // The readers all look at index 1 and turn what they find into a string, so that one case table
  // can hold text, numbers and flags alike.
  auto text = [](const db::Row& r) -> Result<std::string> { return QLM_TRY(r.text(1)); };
  auto opt_text = [](const db::Row& r) -> Result<std::string> { return QLM_TRY(r.opt_text(1)).value_or("<none>"); };
  // std::to_string prints a double with six decimals, hence 2.500000 for 2.5.
  auto opt_f64 = [](const db::Row& r) -> Result<std::string> {
    auto v = QLM_TRY(r.opt_f64(1));
    return v ? std::to_string(*v) : "<none>";
  };
  auto i32 = [](const db::Row& r) -> Result<std::string> { return std::to_string(QLM_TRY(r.i32(1))); };
  // Read by index, a flag is a plain bool with no error to pass on: the cases below have 2, the
  // text '1' and NULL all reading as false.
  auto flag = [](const db::Row& r) -> Result<std::string> { return r.flag(1) ? "true" : "false"; };
  struct Case {
    const char* name;
    std::string select;  // the second result column; the first is a plain 0
    Read read;
    std::string want;  // the value read, or the error text
    bool ok;
  };
  // Conversions are narrow: 5 is refused as text and '9' as a float; 3 is widened to a float, but
  // 1.0 is refused as an i32. SQLite's CAST from a blob does not check the bytes, so bad UTF-8
  // arrives with type Text and fails as a conversion, not as a wrong type. 4294967296 is 2 to the
  // power 32, whose low 32 bits are 0, so a plain narrowing would pass it off as 0.
  std::vector<Case> cases = {
      {"text", "'a' AS title", text, "a", true},
      {"NULL where text is required", "NULL AS title", text, "Invalid column type Null at index: 1, name: title", false},
      {"integer where text is required", "5 AS title", text, "Invalid column type Integer at index: 1, name: title", false},
      {"real where text is required", "1.5 AS title", text, "Invalid column type Real at index: 1, name: title", false},
      {"blob where text is required", "X'00' AS title", text, "Invalid column type Blob at index: 1, name: title", false},
      {"text that is not UTF-8", "CAST(X'C0AF' AS TEXT) AS title", text,
       "Conversion error from type Text at index: 1, invalid utf-8", false},
      {"an unnamed expression is named by its text", "COALESCE(NULL,NULL)", text,
       "Invalid column type Null at index: 1, name: COALESCE(NULL,NULL)", false},
      {"optional text absent", "NULL AS path", opt_text, "<none>", true},
      {"optional text present", "'p' AS path", opt_text, "p", true},
      {"integer where optional text is allowed", "7 AS path", opt_text,
       "Invalid column type Integer at index: 1, name: path", false},
      {"optional text that is not UTF-8", "CAST(X'FF' AS TEXT) AS path", opt_text,
       "Conversion error from type Text at index: 1, invalid utf-8", false},
      {"float from an integer", "3 AS d", opt_f64, "3.000000", true},
      {"float from a real", "2.5 AS d", opt_f64, "2.500000", true},
      {"float absent", "NULL AS d", opt_f64, "<none>", true},
      {"text where a float is wanted", "'9' AS d", opt_f64, "Invalid column type Text at index: 1, name: d", false},
      {"i32 at its edge", "-2147483648 AS n", i32, "-2147483648", true},
      {"i32 past 32 bits", "4294967296 AS n", i32, "Integer 4294967296 out of range at index 1", false},
      {"real where an i32 is wanted", "1.0 AS n", i32, "Invalid column type Real at index: 1, name: n", false},
      {"NULL where an i32 is wanted", "NULL AS n", i32, "Invalid column type Null at index: 1, name: n", false},
      {"flag 1", "1 AS f", flag, "true", true},
      {"flag 2 is not set", "2 AS f", flag, "false", true},
      {"flag as text is not set", "'1' AS f", flag, "false", true},
      {"flag NULL is not set", "NULL AS f", flag, "false", true},
  };
  for (const auto& k : cases) {
    // The leading 0 moves the value to index 1, so an error text with a fixed index 0 would not
    // match.
    auto r = c->query_row("SELECT 0, " + k.select, {}, [&](db::Row row) { return k.read(row); });
    if (k.ok) {
      ASSERT_TRUE(r) << k.name << ": " << r.error().what();
      EXPECT_EQ(*r, k.want) << k.name;
    } else {
      // GoogleTest evaluates the streamed message only when the assertion fails, and then r does
      // hold a value to print.
      ASSERT_FALSE(r) << k.name << ": read " << *r;
      EXPECT_EQ(r.error().kind(), AppError::Kind::Db) << k.name;
      EXPECT_EQ(r.error().what(), k.want) << k.name;
    }
  }
}

// Reads by name find their column wherever the SELECT list puts it, keep the positional
// rules and error texts (with the position found), and refuse a name the row lacks.
TEST(RowReader, ReadsByColumnName) {
  auto c = db::Connection::open(":memory:");
  ASSERT_TRUE(c) << c.error().what();
  // The table has one row, so each SELECT below yields just that row. gone is a real column of t,
  // yet the case that does not select it must fail: names are looked up among the result columns.
  ASSERT_TRUE(c->exec_batch("CREATE TABLE t (id TEXT, n INTEGER, note TEXT, gone TEXT);"
                            "INSERT INTO t VALUES ('x', 7, NULL, 'y');"));
  using Read = std::function<Result<std::string>(const db::Row&)>;
  struct Case {
    const char* name;
    std::string select;  // the result columns, from table t
    Read read;
    std::string want;  // the value read, or the error text
    bool ok;
  };
  auto opt = [](const std::optional<std::string>& v) { return v.value_or("<none>"); };
  // n is 7, so n + 1 reads as 8, and n = 7 gives the integer 1, which sets the flag. The index in
  // an error is that of the SELECT list: note is third in the table but at index 1 after id.
  // Converted reads turn NULL into an empty string or 0, unless the optional or the not-NULL form
  // is used. The brackets make an empty string visible as [].
  std::vector<Case> cases = {
      {"a later column", "n, note, id", [](const db::Row& r) -> Result<std::string> { return QLM_TRY(r.text("id")); },
       "x", true},
      {"a qualified column by its own name", "t.n, t.id",
       [](const db::Row& r) -> Result<std::string> { return QLM_TRY(r.text("id")); }, "x", true},
      {"an expression by its alias", "id, n + 1 AS next",
       [](const db::Row& r) -> Result<std::string> { return std::to_string(QLM_TRY(r.i32("next"))); }, "8", true},
      {"the error names the position found", "id, n, note",
       [](const db::Row& r) -> Result<std::string> { return QLM_TRY(r.text("note")); },
       "Invalid column type Null at index: 2, name: note", false},
      {"a name the row lacks", "id, n",
       [](const db::Row& r) -> Result<std::string> { return QLM_TRY(r.text("gone")); }, "no column named `gone`",
       false},
      {"a flag by name", "id, n = 7 AS seven",
       [](const db::Row& r) -> Result<std::string> { return QLM_TRY(r.flag("seven")) ? "true" : "false"; }, "true",
       true},
      {"converted text of an integer", "n",
       [](const db::Row& r) -> Result<std::string> { return QLM_TRY(r.converted_text("n")); }, "7", true},
      {"converted text of NULL is empty", "note",
       [](const db::Row& r) -> Result<std::string> { return "[" + QLM_TRY(r.converted_text("note")) + "]"; }, "[]",
       true},
      {"converted optional text of NULL", "id, note",
       [&](const db::Row& r) -> Result<std::string> { return opt(QLM_TRY(r.converted_opt_text("note"))); }, "<none>",
       true},
      {"converted not-NULL text refuses NULL", "id, note",
       [](const db::Row& r) -> Result<std::string> { return QLM_TRY(r.converted_text_not_null("note")); },
       "Invalid column type Null at index: 1, name: note", false},
      {"converted integer of NULL is 0", "note, n",
       [](const db::Row& r) -> Result<std::string> { return std::to_string(QLM_TRY(r.converted_int64("note"))); },
       "0", true},
  };
  for (const auto& k : cases) {
    auto r = c->query_row("SELECT " + k.select + " FROM t", {}, [&](db::Row row) { return k.read(row); });
    if (k.ok) {
      ASSERT_TRUE(r) << k.name << ": " << r.error().what();
      EXPECT_EQ(*r, k.want) << k.name;
    } else {
      ASSERT_FALSE(r) << k.name << ": read " << *r;
      EXPECT_EQ(r.error().kind(), AppError::Kind::Db) << k.name;
      EXPECT_EQ(r.error().what(), k.want) << k.name;
    }
  }
}

// "No row" is told apart by its kind, never by its text: only a query that found no row is
// not-found, whatever another failure's text says.
TEST(RowReader, OnlyAMissingRowIsNotFound) {
  auto c = db::Connection::open(":memory:");
  ASSERT_TRUE(c);
  // got holds a finished result: the four queries run while the array below is built, each failing
  // on its own.
  struct Case {
    const char* name;
    Result<std::string> got;
    bool not_found;
  };
  // The third case returns the text of a missing row from a query that did find one, so judging by
  // the text would wrongly call it not-found. The last one fails before a row is looked for,
  // because its table does not exist.
  const Case cases[] = {
      {"no row", c->query_row("SELECT 'x' WHERE 0", {}, [](db::Row row) { return row.text(0); }), true},
      {"a NULL where text is required", c->query_row("SELECT NULL", {}, [](db::Row row) { return row.text(0); }),
       false},
      {"a map failing with the same text",
       c->query_row("SELECT 1", {}, [](db::Row) -> Result<std::string> { return fail(AppError::db(db::kNoRows)); }),
       false},
      {"no such table", c->query_row("SELECT x FROM nowhere", {}, [](db::Row row) { return row.text(0); }), false},
  };
  for (const auto& k : cases) {
    ASSERT_FALSE(k.got) << k.name;
    // The kind is Db in all four cases, so kind() cannot separate them; is_not_found() carries the
    // difference.
    EXPECT_EQ(k.got.error().is_not_found(), k.not_found) << k.name;
    EXPECT_EQ(k.got.error().kind(), AppError::Kind::Db) << k.name;
  }
  EXPECT_EQ(cases[0].got.error().what(), "Query returned no rows");
  EXPECT_EQ(cases[0].got.error().debug(), "Db(Query returned no rows)");
}

}  // namespace
}  // namespace qlm
