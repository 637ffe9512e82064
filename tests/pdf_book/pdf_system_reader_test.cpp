/*
 * Feeds exit codes and captured output to system_pdf_outcome, without running a tool, and checks
 * whether it reports text, a locked file or an error.
 */
#include "pdf_book/pdf_system_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qlm::pdf_book {
namespace {

TEST(SystemPdfOutcome, ReadsTheToolsAnswer) {
  using Kind = SystemPdfText::Kind;
  struct Case {
    int exit_code;
    std::string out;
    std::string err;
    Kind kind;
    std::string value;
  };
  // A form feed ends each page; blank line ends are trimmed and pages are joined by an empty line.
  // Two empty pages are still Text, only with nothing in it. When no line names an error, the
  // first line that is not blank is used, and a failing exit code discards the output.
  const std::vector<Case> cases = {
      {0, "First page text\n\fSecond page text\n\n\f", "", Kind::Text, "First page text\n\nSecond page text"},
      {0, "\f\f", "", Kind::Text, ""},
      {0, "Only text, no form feed\n", "", Kind::Text, "Only text, no form feed"},
      {1, "", "Command Line Error: Incorrect password\n", Kind::Locked, ""},
      {1, "", "  Syntax Error: Couldn't read xref table\n", Kind::Error, "Syntax Error: Couldn't read xref table"},
      // Only the first line that names an error, not the noise around it.
      {1, "",
       "Syntax Warning: May not be a PDF file (continuing anyway)\nSyntax Error: Couldn't find trailer dictionary\n"
       "Syntax Error: Couldn't read xref table\n",
       Kind::Error, "Syntax Error: Couldn't find trailer dictionary"},
      {1, "", "\nI/O trouble\nmore\n", Kind::Error, "I/O trouble"},
      {99, "ignored", "", Kind::Error, ""},
  };
  for (const auto& c : cases) {
    const auto got = system_pdf_outcome(c.exit_code, c.out, c.err);
    EXPECT_EQ(got.kind, c.kind) << c.out << c.err;
    EXPECT_EQ(got.value, c.value) << c.out << c.err;
  }
}

}  // namespace
}  // namespace qlm::pdf_book
