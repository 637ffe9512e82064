#pragma once
// Small text functions shared by the EPUB and DOCX readers. Markup is handled as text
// (patterns and plain string operations), never parsed as XML: broken markup loses
// structure but never stops a reading, and no nesting depth can overflow anything.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "util/regex.hpp"
#include "util/zip_reader.hpp"

namespace qlm::manuscript {

// The five XML entities (&lt; &gt; &quot; &apos; &amp;) and decimal and hexadecimal character
// references ("&#64;", "&#x27;") decoded, each reference once: "&amp;lt;" gives "&lt;". A
// reference to an invalid code point or a control character (other than tab, line feed and
// carriage return) becomes nothing. Other named entities stay as written.
std::string decode_xml_entities(std::string_view text);

// Every tag (a "<", one or more characters other than ">", then ">") removed.
std::string remove_tags(std::string_view text);

// The value of attribute `name` in a tag (or any text): the first `name="..."` or
// `name='...'` with the name matched case-insensitively at a word boundary (so "data-id"
// answers to "id"), entities decoded. Nothing when absent or written without quotes.
std::optional<std::string> html_attribute_value(std::string_view tag, std::string_view name);

// A metadata capture cleaned: tags removed, entities decoded, white space collapsed.
std::string clean_capture(std::string_view capture);
// Walks `matches` (of a pattern with one capture group over `text`) from `cursor` and
// answers the next capture that is not empty once cleaned, leaving `cursor` after it;
// nothing when the matches run out.
std::optional<std::string> first_clean_capture(std::string_view text, const std::vector<RegexMatch>& matches,
                                               size_t& cursor);

// The entry's whole content as UTF-8 text; nothing when it is missing, refused
// (encrypted, unknown method), damaged, or not UTF-8.
std::optional<std::string> read_zip_entry_text(ZipReader& zip, std::string_view name);
// The same, except that an entry the reader's size limits refuse (a zip bomb) is that
// Zip error instead of nothing: a hostile archive is reported, not quietly skipped.
Result<std::optional<std::string>> read_zip_entry_text_checked(ZipReader& zip, std::string_view name);

// The same for a markup document: bytes that are not UTF-8 are converted from the encoding the
// document declares (markup_bytes_to_utf8); nothing when no encoding can be found.
Result<std::optional<std::string>> read_zip_entry_markup_checked(ZipReader& zip, std::string_view name);

// A zip manuscript (EPUB, DOCX) opened for reading: the file read whole with read_file, so a
// FIFO, a device or a link to one is refused before anything is read, and so is a file over
// 512 MiB ("PATH is too large: N bytes (limit M)"); then opened as an archive (Zip error when
// it is none).
Result<ZipReader> open_zip_manuscript(const std::filesystem::path& path);

// An archive path for an href found in a document of folder `folder`: the fragment cut,
// percent escapes decoded, "." and empty pieces skipped, ".." removing one piece (never
// above the archive's root). A leading "/" is joined to the folder like a relative href.
std::string resolve_href(std::string_view folder, std::string_view href);

// "%XX" escapes decoded (either case); anything else kept. Invalid UTF-8 that results
// becomes U+FFFD.
std::string percent_decode(std::string_view text);

// The part of a path before its last "/"; empty when there is none.
std::string parent_folder(std::string_view path);

}  // namespace qlm::manuscript
