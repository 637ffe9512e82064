/*
 * Checks the error type's two texts and its JSON form, then the QLM_TRY macro that passes errors
 * up. The display text is the bare message, while the debug text adds the kind and, where there is
 * one, the inner cause. For the macro, small functions that fail on odd numbers are chained, and a
 * step counter shows how far the chain ran.
 */
#include "util/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>

namespace qlm {
namespace {

TEST(AppError, DisplayTextIsTheWrappedTextWithNothingAdded) {
  struct Case {
    AppError err;
    std::string display;
    std::string debug;
  };
  std::vector<Case> cases = {
      {AppError::message("Import a manuscript first."), "Import a manuscript first.", "Message(\"Import a manuscript first.\")"},
      {AppError::message(""), "", "Message(\"\")"},
      {AppError::io(ENOENT), "No such file or directory", "Io(No such file or directory)"},
      {AppError::db("Query returned no rows"), "Query returned no rows", "Db(Query returned no rows)"},
      {AppError::json("unexpected end of input"), "unexpected end of input", "Json(unexpected end of input)"},
      {AppError::zip("invalid Zip archive"), "invalid Zip archive", "Zip(invalid Zip archive)"},
      {AppError::other("outer", "inner cause"), "outer", "Other(outer: inner cause)"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.err.what(), c.display);
    EXPECT_EQ(c.err.debug(), c.debug);
  }
}

TEST(AppError, FrontEndAnswerIsTheDisplayTextAsJsonString) {
  EXPECT_EQ(app_error_to_json(AppError::message("")), "\"\"");
  EXPECT_EQ(app_error_to_json(AppError::message("say \"hi\"")), "\"say \\\"hi\\\"\"");
  EXPECT_EQ(app_error_to_json(AppError::io(ENOENT)), "\"No such file or directory\"");
}

}  // namespace
}  // namespace qlm

namespace qlm {
namespace {

Result<int> half(int n) {
  if (n % 2) return fail("odd");
  return n / 2;
}
Status even(int n) {
  if (n % 2) return fail("odd");
  return {};
}
// Each QLM_TRY either yields its value or returns the first failure, skipping the rest.
Result<int> quarter_checked(int n, int* steps) {
  int h = QLM_TRY(half(n));
  ++*steps;
  QLM_TRY(even(h));
  ++*steps;
  // A const named result, unlike the temporaries above, so the macro must also accept a value it
  // cannot move from.
  const Result<int> kept = half(h);
  return QLM_TRY(kept);
}

TEST(QlmTry, YieldsTheValueOrReturnsTheFirstError) {
  struct Case {
    int n;
    int steps;
    std::optional<int> value;
  };
  // 8 halves to 4, passes the even check and halves to 2 after two steps. 7 fails at once with no
  // step counted. 6 halves to 3, counts one step and fails the even check.
  for (const Case& c : {Case{8, 2, 2}, Case{7, 0, {}}, Case{6, 1, {}}}) {
    int steps = 0;
    auto r = quarter_checked(c.n, &steps);
    EXPECT_EQ(steps, c.steps) << c.n;
    if (c.value) {
      ASSERT_TRUE(r) << c.n;
      EXPECT_EQ(*r, *c.value);
    } else {
      ASSERT_FALSE(r) << c.n;
      EXPECT_EQ(r.error().what(), "odd");
    }
  }
}

}  // namespace
}  // namespace qlm
