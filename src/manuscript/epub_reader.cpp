#include "manuscript/epub_reader.hpp"

#include <algorithm>
#include <set>

#include "book_text/body_text.hpp"
#include "manuscript/contents_list.hpp"
#include "manuscript/markup_text.hpp"
#include "manuscript/xhtml_text.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {

namespace {

// Chapter marks: U+0001 around a title, inserted into the markup where a chapter starts.
constexpr char kChapter = '\x01';

std::vector<ManifestItem> read_manifest(std::string_view package, std::string_view folder) {
  static const Regex kItem = Regex::fixed(R"((?is)<item\b[^>]*>)");
  std::vector<ManifestItem> items;
  kItem.for_each_match(package, [&](const RegexMatch& m) {
    std::string_view tag = m.str(package);
    ManifestItem item;
    item.id = html_attribute_value(tag, "id").value_or("");
    item.path = resolve_href(folder, html_attribute_value(tag, "href").value_or(""));
    item.media_type = html_attribute_value(tag, "media-type").value_or("");
    item.properties = html_attribute_value(tag, "properties").value_or("");
    items.push_back(std::move(item));
    return true;
  });
  return items;
}

std::optional<std::string> manifest_path_for_id(const std::vector<ManifestItem>& manifest, std::string_view id) {
  for (const auto& item : manifest)
    if (item.id == id) return item.path;
  return std::nullopt;
}

// The spine's documents in reading order, each once. Some tools list one manifest item per
// section ("ch.xhtml#s2", "ch.xhtml#s3") and put each in the spine: the item's path has no
// fragment, so those entries name one document, which is read where it first appears.
std::vector<std::string> read_spine(std::string_view package, const std::vector<ManifestItem>& manifest) {
  static const Regex kItemref = Regex::fixed(R"((?is)<itemref\b[^>]*?idref\s*=\s*["']([^"']+)["'])");
  std::vector<std::string> spine;
  std::set<std::string, std::less<>> seen;
  kItemref.for_each_match(package, [&](const RegexMatch& m) {
    if (auto p = manifest_path_for_id(manifest, m.str(package, 1)); p && seen.insert(*p).second)
      spine.push_back(std::move(*p));
    return true;
  });
  return spine;
}

std::optional<std::string> ncx_path(std::string_view package, const std::vector<ManifestItem>& manifest) {
  static const Regex kSpineToc = Regex::fixed(R"((?is)<spine\b[^>]*?toc\s*=\s*["']([^"']+)["'])");
  if (auto m = kSpineToc.find(package))
    if (auto p = manifest_path_for_id(manifest, m->str(package, 1))) return p;
  for (const auto& item : manifest)
    if (item.media_type == "application/x-dtbncx+xml") return item.path;
  return std::nullopt;
}

Result<std::vector<TocEntry>> read_toc(ZipReader& zip, std::string_view package,
                                       const std::vector<ManifestItem>& manifest) {
  // Only the first item that declares itself the navigation document is tried.
  for (const auto& item : manifest) {
    auto props = split_whitespace(item.properties);
    if (std::find(props.begin(), props.end(), "nav") == props.end()) continue;
    auto text = read_zip_entry_text_checked(zip, item.path);
    if (!text) return std::unexpected(text.error());
    if (*text) {
      auto entries = epub_nav_toc(**text, parent_folder(item.path));
      if (!entries.empty()) return entries;
    }
    break;
  }
  if (auto path = ncx_path(package, manifest)) {
    auto text = read_zip_entry_text_checked(zip, *path);
    if (!text) return std::unexpected(text.error());
    if (*text) return epub_ncx_toc(**text, parent_folder(*path));
  }
  return std::vector<TocEntry>{};
}

// Where a chapter starts in a document's markup: before the tag that carries the
// fragment's id, else right after the body tag, else at the very start.
size_t chapter_position(std::string_view markup, const TocEntry& entry) {
  static const Regex kBody = Regex::fixed(R"((?is)<body\b[^>]*>)");
  static const Regex kHeadingTag = Regex::fixed(R"((?i)<(/?)h([2-4])\b)");
  if (!entry.fragment.empty()) {
    auto re = Regex::compile("\\bid\\s*=\\s*[\"']" + regex_escape(entry.fragment) + "[\"']");
    if (re) {
      if (auto m = re->find(markup)) {
        size_t lt = markup.rfind('<', m->start() == 0 ? 0 : m->start() - 1);
        if (m->start() > 0 && lt != std::string_view::npos) {
          // An id on an anchor inside an h2-h4 heading would put the chapter mark inside
          // that section heading and tangle the two; start the chapter before the heading.
          std::optional<size_t> open_heading;
          kHeadingTag.for_each_match(markup.substr(0, lt), [&](const RegexMatch& h) {
            if (h.str(markup, 1).empty())
              open_heading = h.start();
            else
              open_heading.reset();
            return true;
          });
          return open_heading.value_or(lt);
        }
      }
    }
  }
  if (auto b = kBody.find(markup)) return b->end();
  return 0;
}

std::string insert_chapter_marks(std::string_view markup, const std::vector<const TocEntry*>& entries) {
  struct Mark {
    size_t pos;
    size_t order;
    std::string text;
  };
  std::vector<Mark> marks;
  for (size_t i = 0; i < entries.size(); ++i) {
    std::string title(unicode_trim(entries[i]->title));
    marks.push_back({chapter_position(markup, *entries[i]), i, "<p>\x01" + title + "\x01</p>"});
  }
  // Marks inserted from the highest position down, in table order at equal positions,
  // leave a later entry's mark before an earlier one's at the same place.
  std::stable_sort(marks.begin(), marks.end(), [](const Mark& a, const Mark& b) {
    return a.pos != b.pos ? a.pos < b.pos : a.order > b.order;
  });
  std::string out;
  out.reserve(markup.size() + marks.size() * 32);
  size_t last = 0;
  for (const auto& m : marks) {
    out.append(markup.substr(last, m.pos - last));
    out.append(m.text);
    last = m.pos;
  }
  out.append(markup.substr(last));
  return out;
}

// Chapter marks become "# " lines. Marks are paired in order, so a title that came out
// with a line break inside it still gives one heading line.
std::string chapter_marks_to_lines(const std::string& text) {
  if (text.find(kChapter) == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 64);
  size_t pos = 0;
  while (true) {
    size_t open = text.find(kChapter, pos);
    size_t close = open == std::string::npos ? open : text.find(kChapter, open + 1);
    if (close == std::string::npos) break;
    out.append(text, pos, open - pos);
    out += "\n\n# " + collapse_whitespace(std::string_view(text).substr(open + 1, close - open - 1)) + "\n\n";
    pos = close + 1;
  }
  out.append(text, pos);
  return out;
}

std::string document_text(std::string markup, const std::vector<const TocEntry*>& matching, bool book_has_headings,
                          const std::vector<std::string>& keys) {
  static const Regex kTopHeading = Regex::fixed(R"((?is)<h[12]\b[^>]*>(.*?)</h[12]>)");
  // The mark character is not allowed in XML documents; drop any stray one so marks pair up.
  std::erase(markup, kChapter);
  if (book_has_headings)
    markup = insert_chapter_marks(markup, matching);
  else
    markup = kTopHeading.replace_all(markup, "<p>\x01$1\x01</p>");
  std::string text = chapter_marks_to_lines(xhtml_to_text(markup));

  std::string_view t = unicode_trim_start(text);
  std::string doc;
  if (t.starts_with("# ")) {
    size_t nl = t.find('\n');
    std::string_view heading = t.substr(2, nl == std::string_view::npos ? std::string_view::npos : nl - 2);
    std::string_view rest = nl == std::string_view::npos ? std::string_view() : t.substr(nl + 1);
    doc = "# " + std::string(heading) + "\n\n" + strip_contents_list(rest, keys).text;
  } else {
    doc = strip_contents_list(t, keys).text;
  }
  return std::string(unicode_trim(doc));
}

std::string join_blank_lines(const std::vector<std::string>& parts) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += "\n\n";
    out += parts[i];
  }
  return out;
}

// The archive paths that META-INF/encryption.xml lists as encrypted (their URIs are relative
// to the archive's root). Fonts obfuscated under the font-embedding rules are listed there too;
// only a listed spine document means the book's text cannot be read.
std::set<std::string> encrypted_paths(ZipReader& zip) {
  static const Regex kCipherRef =
      Regex::fixed(R"re((?is)<(?:\w+:)?CipherReference\b[^>]*?URI\s*=\s*["']([^"']+)["'])re");
  std::set<std::string> paths;
  auto text = read_zip_entry_text(zip, "META-INF/encryption.xml");
  if (!text) return paths;
  kCipherRef.for_each_match(*text, [&](const RegexMatch& m) {
    paths.insert(resolve_href("", decode_xml_entities(m.str(*text, 1))));
    return true;
  });
  return paths;
}

}  // namespace

Result<std::string> epub_fallback_text(ZipReader& zip) {
  std::vector<std::pair<std::string, std::string>> kept;
  for (size_t i = 0; i < zip.entries().size(); ++i) {
    if (auto s = zip.check_openable(i); !s) return std::unexpected(s.error());
    const std::string& name = zip.entries()[i].name;
    bool html = name.ends_with(".xhtml") || name.ends_with(".html") || name.ends_with(".htm");
    if (!html || name.find("nav") != std::string::npos || name.find("toc") != std::string::npos) continue;
    if (auto s = zip.check_limits(i); !s) return std::unexpected(s.error());
    auto data = zip.read(i);
    if (!data) return std::unexpected(AppError::io(data.error().what()));
    auto markup = markup_bytes_to_utf8(*data);
    if (!markup) return std::unexpected(AppError::io("stream did not contain valid UTF-8"));
    std::string text(unicode_trim(xhtml_to_text(*markup)));
    if (text.size() >= 41) kept.emplace_back(name, std::move(text));
  }
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> texts;
  for (auto& [name, text] : kept) texts.push_back(std::move(text));
  return join_blank_lines(texts);
}

Result<std::string> read_epub_text(const std::filesystem::path& path) {
  auto opened = open_zip_manuscript(path);
  if (!opened) return std::unexpected(opened.error());
  return read_epub_text(*opened);
}

Result<std::string> read_epub_text(ZipReader& zip) {
  auto container = read_zip_entry_text_checked(zip, "META-INF/container.xml");
  if (!container) return std::unexpected(container.error());
  auto package_path = epub_rootfile_path(container->value_or(""));
  if (!package_path || package_path->empty()) return epub_fallback_text(zip);
  auto package_text = read_zip_entry_text_checked(zip, *package_path);
  if (!package_text) return std::unexpected(package_text.error());
  if (!*package_text) return epub_fallback_text(zip);
  const std::string& package = **package_text;

  const std::string folder = parent_folder(*package_path);
  const auto manifest = read_manifest(package, folder);
  const auto spine = read_spine(package, manifest);
  auto toc = read_toc(zip, package, manifest);
  if (!toc) return std::unexpected(toc.error());

  if (auto drm = encrypted_paths(zip); !drm.empty()) {
    for (const auto& doc_path : spine)
      if (drm.contains(doc_path)) return fail(std::string(kEpubProtectedMessage));
  }

  std::vector<std::string> keys;
  keys.reserve(toc->size());
  for (const auto& e : *toc) keys.push_back(alnum_lowercase(e.title));

  // Heading entries: level 1 only when the book has three or more top-level entries
  // (parts or chapters), levels 1 and 2 when it has fewer (parts holding chapters);
  // a label of 15 words or more is a sentence, not a heading.
  size_t top_level = std::count_if(toc->begin(), toc->end(), [](const TocEntry& e) { return e.level == 1; });
  const int max_level = top_level <= 2 ? 2 : 1;
  std::vector<const TocEntry*> headings;
  for (const auto& e : *toc)
    if (e.level <= max_level && split_whitespace(e.title).size() < 15) headings.push_back(&e);
  // A navigation whose entries mostly point at no spine document (links written without
  // their folder, say) cannot place the chapters: the documents' own headings do, as in a
  // book without navigation.
  const size_t unplaced = std::count_if(toc->begin(), toc->end(), [&](const TocEntry& e) {
    return std::find(spine.begin(), spine.end(), e.path) == spine.end();
  });
  if (2 * unplaced > toc->size()) headings.clear();

  std::vector<std::string> docs;
  for (const auto& doc_path : spine) {
    auto markup = read_zip_entry_markup_checked(zip, doc_path);
    if (!markup) return std::unexpected(markup.error());
    if (!*markup) continue;
    std::vector<const TocEntry*> matching;
    for (const TocEntry* e : headings)
      if (e->path == doc_path) matching.push_back(e);
    std::string text = document_text(std::move(**markup), matching, !headings.empty(), keys);
    if (!text.empty()) docs.push_back(std::move(text));
  }
  return join_blank_lines(docs);
}

OpfMetadata read_epub_metadata(const std::filesystem::path& path) {
  auto zip = open_zip_manuscript(path);
  if (!zip) return {};
  return read_epub_metadata(*zip);
}

OpfMetadata read_epub_metadata(ZipReader& zip) {
  auto container = read_zip_entry_text(zip, "META-INF/container.xml");
  if (!container) return {};
  auto package_path = epub_rootfile_path(*container);
  if (!package_path) return {};
  auto package = read_zip_entry_text(zip, *package_path);
  if (!package) return {};
  return opf_metadata(*package);
}

}  // namespace qlm::manuscript
