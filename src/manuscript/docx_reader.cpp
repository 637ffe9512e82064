#include "manuscript/docx_reader.hpp"

#include <vector>

#include "book_text/body_text.hpp"
#include "manuscript/markup_text.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {
namespace {

struct Tag {
  std::string_view name;  // without the "/" of an end tag
  std::string_view whole;
  bool end = false;
  bool empty = false;  // "<x/>"
};

Tag parse_tag(std::string_view whole) {
  Tag t;
  t.whole = whole;
  std::string_view inner = whole.substr(1, whole.size() - 2);
  if (inner.starts_with('/')) {
    t.end = true;
    inner.remove_prefix(1);
  }
  if (inner.ends_with('/')) {
    t.empty = true;
    inner.remove_suffix(1);
  }
  size_t n = 0;
  while (n < inner.size() && inner[n] != ' ' && inner[n] != '\t' && inner[n] != '\n' && inner[n] != '\r') ++n;
  t.name = inner.substr(0, n);
  return t;
}

// The words the document shows, walked tag by tag: only the text of w:t (and math m:t)
// elements is taken, never deleted text (w:delText, the old side of a move), field
// instructions (w:instrText, or anything between a field's begin and separate marks) or the
// fallback copy of alternate content. Paragraph ends become blank lines; tabs a space; line
// and carriage-return breaks a line feed.
std::string docx_shown_text(std::string_view xml) {
  std::string raw;
  raw.reserve(xml.size() / 4);
  std::vector<bool> fields;  // per open field: whether its shown result has begun
  int hidden = 0;            // depth inside w:moveFrom / mc:Fallback
  int runs = 0;              // depth inside w:r
  bool in_text = false;
  auto shown = [&] {
    if (hidden > 0) return false;
    for (bool result : fields)
      if (!result) return false;
    return true;
  };
  size_t pos = 0;
  while (pos < xml.size()) {
    const size_t lt = xml.find('<', pos);
    const size_t text_end = lt == std::string_view::npos ? xml.size() : lt;
    if (in_text && shown()) raw.append(xml.substr(pos, text_end - pos));
    if (lt == std::string_view::npos) break;
    const size_t gt = xml.find('>', lt + 1);
    if (gt == std::string_view::npos) break;
    const Tag tag = parse_tag(xml.substr(lt, gt - lt + 1));
    pos = gt + 1;
    const std::string_view name = tag.name;
    if (name == "w:t" || name == "m:t") {
      in_text = !tag.end && !tag.empty;
    } else if (name == "w:p") {
      if (tag.end && shown()) raw += "\n\n";
    } else if (name == "w:r") {
      if (tag.end) {
        if (runs > 0) --runs;
      } else if (!tag.empty) {
        ++runs;
      }
    } else if (name == "w:moveFrom" || name == "mc:Fallback") {
      if (tag.end) {
        if (hidden > 0) --hidden;
      } else if (!tag.empty) {
        ++hidden;
      }
    } else if (name == "w:fldChar") {
      const auto type = html_attribute_value(tag.whole, "w:fldCharType").value_or("");
      if (type == "begin") {
        fields.push_back(false);
      } else if (type == "separate") {
        if (!fields.empty()) fields.back() = true;
      } else if (type == "end") {
        if (!fields.empty()) fields.pop_back();
      }
    } else if (runs > 0 && !tag.end && shown()) {
      // Inside a run only: a w:tab in paragraph properties is a tab stop, not a tab.
      if (name == "w:tab" || name == "w:ptab") raw += ' ';
      else if (name == "w:br" || name == "w:cr") raw += '\n';
      else if (name == "w:noBreakHyphen") raw += '-';
    }
  }
  return raw;
}

}  // namespace

Result<std::string> read_docx_text(const std::filesystem::path& path) {
  auto zip = open_zip_manuscript(path);
  if (!zip) return std::unexpected(zip.error());
  return read_docx_text(*zip);
}

Result<std::string> read_docx_text(ZipReader& zip) {
  auto index = zip.index_of("word/document.xml");
  if (!index || !zip.check_openable(*index)) return fail("DOCX missing word/document.xml");
  if (auto s = zip.check_limits(*index); !s) return std::unexpected(s.error());
  auto data = zip.read(*index);
  if (!data) return std::unexpected(AppError::io(data.error().what()));
  if (!is_valid_utf8(*data)) return std::unexpected(AppError::io("stream did not contain valid UTF-8"));
  const std::string text = unmark_body_lines(decode_xml_entities(docx_shown_text(*data)));
  return std::string(unicode_trim(text));
}

OpfMetadata read_docx_core_metadata(const std::filesystem::path& path) {
  auto zip = open_zip_manuscript(path);
  if (!zip) return {};
  return read_docx_core_metadata(*zip);
}

OpfMetadata read_docx_core_metadata(ZipReader& zip) {
  auto core = read_zip_entry_text(zip, "docProps/core.xml");
  if (!core) return {};
  return opf_metadata(*core);
}

}  // namespace qlm::manuscript
