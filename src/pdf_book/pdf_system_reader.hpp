#pragma once
// The last road to a PDF's text: the system's PDF tool (`pdftotext`) in a child process, so a
// file that would crash a parser can only end that process.
#include <filesystem>
#include <string>
#include <string_view>

namespace qlm::pdf_book {

struct SystemPdfText {
  enum class Kind { Text, Locked, Error };
  Kind kind = Kind::Error;
  std::string value;  // the text (pages separated by a blank line) or the error text
};

// Runs `pdftotext` on the file and waits for it. Locked when the file needs a password; an
// error text "pdftotext unavailable: ..." when the tool cannot start, else the tool's trimmed
// standard error when it fails.
SystemPdfText read_pdf_with_system_pdf(const std::filesystem::path& path);

// The answer for a finished run: exit status, standard output and standard error.
SystemPdfText system_pdf_outcome(int exit_code, std::string_view out, std::string_view err);

}  // namespace qlm::pdf_book
