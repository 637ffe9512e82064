#include "pdf_book/pdf_system_reader.hpp"

#include <system_error>

#include "util/process.hpp"
#include "util/unicode_text.hpp"

namespace qlm::pdf_book {

namespace {

// The tool reports one failure in several lines of noise (syntax warnings, the same error
// again): its first line that names an error is the one worth showing, else its first line
// that says anything.
std::string first_error_line(std::string_view err) {
  std::string_view first;
  for (std::string_view piece : text_lines(err)) {
    const std::string_view line = unicode_trim(piece);
    if (line.find("Error") != std::string_view::npos) return std::string(line);
    if (first.empty()) first = line;
  }
  return std::string(first);
}

}  // namespace

SystemPdfText system_pdf_outcome(int exit_code, std::string_view out, std::string_view err) {
  using Kind = SystemPdfText::Kind;
  if (exit_code != 0) {
    const std::string text = utf8_lossy(err);
    // pdftotext has no exit status of its own for a locked file, only this report.
    if (text.find("Incorrect password") != std::string::npos) return {Kind::Locked, {}};
    return {Kind::Error, first_error_line(text)};
  }
  // pdftotext ends every page with a form feed; pages are given back separated by a blank line.
  const std::string text = utf8_lossy(out);
  std::string joined;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t ff = text.find('\f', start);
    if (ff == std::string::npos) ff = text.size();
    std::string_view page = std::string_view(text).substr(start, ff - start);
    while (page.ends_with('\n')) page.remove_suffix(1);
    if (start > 0) joined += "\n\n";
    joined += page;
    start = ff + 1;
  }
  while (joined.ends_with('\n')) joined.pop_back();
  return {Kind::Text, std::move(joined)};
}

SystemPdfText read_pdf_with_system_pdf(const std::filesystem::path& path) {
  // An absolute path can never be taken for an option, whatever the file is called.
  std::error_code ec;
  std::filesystem::path file = std::filesystem::absolute(path, ec);
  if (ec) file = path;
  ProcessSpec spec;
  spec.argv = {"pdftotext", "-enc", "UTF-8", file.string(), "-"};
  spec.stdin_data = std::string();
  auto run = run_process(spec);
  if (!run) return {SystemPdfText::Kind::Error, "pdftotext unavailable: " + run.error().what()};
  if (run->signal != 0) {
    std::string err = first_error_line(utf8_lossy(run->err));
    if (err.empty()) err = "pdftotext was ended by signal " + std::to_string(run->signal);
    return {SystemPdfText::Kind::Error, std::move(err)};
  }
  return system_pdf_outcome(run->exit_code, run->out, run->err);
}

}  // namespace qlm::pdf_book
