/*
 * Pins the texts an AppError gives: what() for display, debug() with the kind around it, and the
 * JSON string sent to the front end. Both tests build errors through the factory functions and
 * compare whole strings.
 */
#include "db/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace qlm {
namespace {

TEST(AppError, DisplayTextIsTheWrappedTextWithNothingAdded) {
  struct Case {
    AppError err;
    std::string display;
    std::string debug;
  };
  // In the debug form only a message is put in quotes. An io error gets its text from the errno
  // value, and the inner cause of other() shows up in debug() but not in what().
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
