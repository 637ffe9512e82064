#pragma once
// DOCX manuscripts: the paragraphs of word/document.xml as blank-line separated text
// (styles are not interpreted: headings are plain paragraphs), and the title and author
// of docProps/core.xml.
#include <filesystem>
#include <string>

#include "util/error.hpp"
#include "manuscript/epub_package.hpp"

namespace qlm::manuscript {

// The document's text, trimmed (may be empty): every paragraph end becomes a blank line,
// all other markup vanishes (runs, tabs and breaks join without a space), the five XML
// entities are decoded. Errors: Io when the file cannot be opened; Zip when it is no zip
// archive or word/document.xml trips the size limits; Message "DOCX missing
// word/document.xml" when that entry is absent or refused (encrypted, unknown method);
// Io when it is damaged or not UTF-8.
Result<std::string> read_docx_text(const std::filesystem::path& path);

// dc:title and dc:creator of docProps/core.xml; both absent when unreadable.
OpfMetadata read_docx_core_metadata(const std::filesystem::path& path);

}  // namespace qlm::manuscript
