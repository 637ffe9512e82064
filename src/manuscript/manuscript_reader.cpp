#include "manuscript/manuscript_reader.hpp"

#include <array>

#include "book_text/title_author.hpp"
#include "manuscript/docx_reader.hpp"
#include "manuscript/epub_reader.hpp"
#include "manuscript/markup_text.hpp"
#include "manuscript/text_reader.hpp"
#include "pdf_book/pdf_reader.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {
namespace {

// What a format reader hands back before the common closing steps.
struct RawManuscript {
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> author;
};

// The path's last component, as its file-name part: trailing separators and "." steps are
// not components; a path that ends in ".." or has no component has none.
std::optional<std::string_view> last_component(const std::filesystem::path& path) {
  std::string_view s = path.native();
  while (true) {
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    const size_t slash = s.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
    if (name == ".") {
      s = slash == std::string_view::npos ? std::string_view() : s.substr(0, slash);
      continue;
    }
    if (name.empty() || name == "..") return std::nullopt;
    return name;
  }
}

// Where the extension's "." stands in a file name; npos when the name has no extension.
size_t extension_dot(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot == 0 ? std::string_view::npos : dot;
}

Result<RawManuscript> read_by_format(const std::filesystem::path& path, const std::string& format, bool trace_drops) {
  if (format == "epub" || format == "docx") {
    // One read of the file serves the text and the metadata.
    auto zip = open_zip_manuscript(path);
    if (!zip) return fail(std::move(zip.error()));
    auto text = format == "epub" ? read_epub_text(*zip) : read_docx_text(*zip);
    if (!text) return fail(std::move(text.error()));
    OpfMetadata meta = format == "epub" ? read_epub_metadata(*zip) : read_docx_core_metadata(*zip);
    return RawManuscript{std::move(*text), std::move(meta.title), std::move(meta.author)};
  }
  if (format == "txt" || format == "md") {
    auto book = read_plain_text_book(path, format == "md");
    if (!book) return fail(std::move(book.error()));
    return RawManuscript{std::move(book->text), std::move(book->title), std::move(book->author)};
  }
  if (format == "pdf") {
    auto book = pdf_book::read_pdf_manuscript(path, trace_drops);
    if (!book) return fail(std::move(book.error()));
    return RawManuscript{std::move(book->text), std::move(book->title), std::move(book->author)};
  }
  return fail("Unsupported format: ." + format);
}

}  // namespace

std::string manuscript_extension(const std::filesystem::path& path) {
  const auto name = last_component(path);
  if (!name) return {};
  const size_t dot = extension_dot(*name);
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = name->substr(dot + 1);
  if (!is_valid_utf8(ext)) return {};
  return to_lower(ext);
}

StemTitleAuthor title_author_from_stem(const std::filesystem::path& path) {
  std::string stem = "Untitled";
  if (const auto name = last_component(path)) {
    const std::string_view s = name->substr(0, extension_dot(*name));
    if (is_valid_utf8(s)) stem = std::string(s);
  }
  for (char& c : stem) {
    if (c == '_' || c == '+') c = ' ';
  }
  const std::string cleaned = collapse_whitespace(stem);

  static constexpr std::array<std::string_view, 4> kSeparators = {" - ", " \u2013 ", " \u2014 ", " by "};
  for (std::string_view sep : kSeparators) {
    const size_t at = cleaned.find(sep);
    if (at == std::string::npos) continue;
    const std::string_view left = unicode_trim(std::string_view(cleaned).substr(0, at));
    const std::string_view right = unicode_trim(std::string_view(cleaned).substr(at + sep.size()));
    if (!left.empty() && is_person_name(right)) return {std::string(left), std::string(right)};
  }
  return {cleaned.empty() ? std::string("Untitled") : cleaned, std::nullopt};
}

std::string normalize_manuscript_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t line_start = 0;
  auto end_line = [&] {
    // Trailing white space goes; what the line holds before it stays as it was.
    const std::string_view line = std::string_view(out).substr(line_start);
    out.resize(line_start + unicode_trim_end(line).size());
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    end_line();
    // A line end at the very end of the text closes the last line and starts none.
    if (i + 1 == text.size()) return out;
    out += '\n';
    line_start = out.size();
  }
  end_line();
  return out;
}

Result<ManuscriptText> read_manuscript_file(const std::filesystem::path& path, bool trace_drops) {
  std::string format = manuscript_extension(path);
  auto raw = read_by_format(path, format, trace_drops);
  if (!raw) return fail(std::move(raw.error()));

  StemTitleAuthor stem = title_author_from_stem(path);
  ManuscriptText out;
  out.title = raw->title && is_usable_title(*raw->title) ? std::move(*raw->title) : std::move(stem.title);
  if (raw->author && !is_blank(*raw->author)) {
    out.author = std::move(*raw->author);
  } else if (stem.author) {
    out.author = std::move(*stem.author);
  }
  out.text = normalize_manuscript_text(raw->text);
  // An import that found nothing would otherwise pass for an empty book.
  if (is_blank(out.text)) {
    const auto name = last_component(path);
    return fail("No readable text was found in " + std::string(name.value_or(path.native())) +
                ". Check that the file opens in a reader and holds the book's text, or export it again "
                "as EPUB, DOCX or a text PDF from where it was written.");
  }
  out.format = std::move(format);
  return out;
}

}  // namespace qlm::manuscript
