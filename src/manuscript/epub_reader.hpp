#pragma once
// EPUB books to the program's plain-text shape: the spine documents in reading order,
// a "# " chapter line wherever the table of contents starts an entry (or, without a
// usable table, at every h1/h2), "## " section lines from h2-h4, printed contents lists
// removed, documents joined with blank lines; and the book's title and author.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/error.hpp"
#include "manuscript/epub_package.hpp"
#include "util/zip_reader.hpp"

namespace qlm::manuscript {

struct ManifestItem {
  std::string id;
  std::string path;  // the href resolved against the package folder
  std::string media_type;
  std::string properties;
};

// The book's text (may be empty). Io error when the file cannot be opened; Zip error when
// it is not a zip archive, or when an entry trips the reader's size limits (zip bomb).
// A spine document that is missing or unreadable is skipped; one the spine names again (by
// its path: items whose hrefs differ only in their fragment are one document) is read only
// where it first appears. A book without a usable
// package document is read by epub_fallback_text.
// The file is read whole first (open_zip_manuscript: not a regular file, or over the size cap,
// is refused before anything is read). A spine document that is not UTF-8 is converted from the
// encoding it declares. A book whose META-INF/encryption.xml lists a spine document (DRM) fails
// with the Message kEpubProtectedMessage.
Result<std::string> read_epub_text(const std::filesystem::path& path);
// The same over an archive already open.
Result<std::string> read_epub_text(ZipReader& zip);

// Title and author from the package document; both absent when anything is unreadable.
OpfMetadata read_epub_metadata(const std::filesystem::path& path);
OpfMetadata read_epub_metadata(ZipReader& zip);

inline constexpr std::string_view kEpubProtectedMessage =
    "This book is protected by DRM: its text is encrypted and cannot be read. Import a copy without "
    "DRM, such as the EPUB the book was made from, or export it again as EPUB or DOCX from where it was "
    "written.";

// A book without a package document: every .xhtml/.html/.htm entry whose name holds
// neither "nav" nor "toc", converted, kept when it has more than 40 bytes of text, in
// name order, joined with blank lines (no "# " lines, no contents stripping). Zip error
// when an entry cannot be opened; Io error when a chosen entry cannot be read as UTF-8.
Result<std::string> epub_fallback_text(ZipReader& zip);

}  // namespace qlm::manuscript
