#pragma once
// DOCX manuscripts: the paragraphs of word/document.xml as blank-line separated text
// (styles are not interpreted: headings are plain paragraphs), and the title and author
// of docProps/core.xml.
#include <filesystem>
#include <string>

#include "util/error.hpp"
#include "manuscript/epub_package.hpp"
#include "util/zip_reader.hpp"

namespace qlm::manuscript {

// The document's text, trimmed (may be empty): the text the document shows, paragraph ends as
// blank lines, a tab as a space, a line break as a line feed, entities and character
// references decoded; deleted text, field instructions (only a field's shown result counts)
// and fallback copies are left out; body lines that begin with "# " lose their hash marks
// (unmark_body_line). Styles are not interpreted. The file is read whole first
// (open_zip_manuscript). Errors: Io when the file cannot be read or is refused; Zip when it
// is no zip archive or word/document.xml trips the size limits; Message "DOCX missing
// word/document.xml" when that entry is absent or refused (encrypted, unknown method); Io when
// it is damaged or not UTF-8.
Result<std::string> read_docx_text(const std::filesystem::path& path);
Result<std::string> read_docx_text(ZipReader& zip);

// dc:title and dc:creator of docProps/core.xml; both absent when unreadable.
OpfMetadata read_docx_core_metadata(const std::filesystem::path& path);
OpfMetadata read_docx_core_metadata(ZipReader& zip);

}  // namespace qlm::manuscript
