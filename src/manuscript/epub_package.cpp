#include "manuscript/epub_package.hpp"

#include <algorithm>

#include "book_text/title_author.hpp"
#include "manuscript/markup_text.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"

namespace qlm::manuscript {

namespace {

TocEntry make_entry(std::string_view folder, std::string_view href, std::string title, int depth) {
  TocEntry e;
  e.path = resolve_href(folder, href);
  size_t hash = href.find('#');
  if (hash != std::string_view::npos) e.fragment = percent_decode(href.substr(hash + 1));
  e.title = std::move(title);
  e.level = std::max(depth, 1);
  return e;
}

bool starts_with_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> epub_rootfile_path(std::string_view container_xml) {
  static const Regex kRootfile = Regex::fixed(R"((?is)<rootfile\b[^>]*>)");
  auto m = kRootfile.find(container_xml);
  if (!m) return std::nullopt;
  return html_attribute_value(m->str(container_xml), "full-path");
}

std::vector<std::string> dc_elements(std::string_view package, std::string_view name) {
  std::vector<std::string> out;
  auto re = Regex::compile("(?is)<dc:" + std::string(name) + "\\b[^>]*>(.*?)</dc:" + std::string(name) + ">");
  if (!re) return out;
  auto matches = re->find_all(package);
  size_t cursor = 0;
  while (auto v = first_clean_capture(package, matches, cursor)) out.push_back(std::move(*v));
  return out;
}

OpfMetadata opf_metadata(std::string_view package) {
  OpfMetadata md;
  auto titles = dc_elements(package, "title");
  if (!titles.empty()) md.title = titles.front();
  md.author = join_author_names(dc_elements(package, "creator"));
  return md;
}

std::vector<TocEntry> epub_nav_toc(std::string_view nav_document, std::string_view folder) {
  static const Regex kNavBlock = Regex::fixed(
      R"((?is)<nav\b[^>]*epub:type\s*=\s*["'][^"']*\btoc\b[^"']*["'][^>]*>(.*?)</nav>)");
  static const Regex kTokens =
      Regex::fixed(R"((?is)<ol\b[^>]*>|</ol>|<a\b[^>]*?href\s*=\s*["']([^"']+)["'][^>]*>(.*?)</a>)");
  std::vector<TocEntry> out;
  auto block = kNavBlock.find(nav_document);
  if (!block) return out;
  std::string_view body = block->str(nav_document, 1);
  int depth = 0;
  kTokens.for_each_match(body, [&](const RegexMatch& m) {
    std::string_view tok = m.str(body);
    if (tok.starts_with("</")) {
      depth = std::max(depth - 1, 0);
    } else if (starts_with_ci(tok, "<ol")) {
      ++depth;
    } else {
      std::string title = collapse_whitespace(decode_xml_entities(remove_tags(m.str(body, 2))));
      if (!title.empty()) out.push_back(make_entry(folder, m.str(body, 1), std::move(title), depth));
    }
    return true;
  });
  return out;
}

std::vector<TocEntry> epub_ncx_toc(std::string_view ncx_document, std::string_view folder) {
  static const Regex kTokens = Regex::fixed(
      R"((?is)<navPoint\b[^>]*>|</navPoint>|<navLabel>\s*<text>(.*?)</text>\s*</navLabel>\s*<content\b[^>]*?src\s*=\s*["']([^"']+)["'])");
  std::vector<TocEntry> out;
  int depth = 0;
  kTokens.for_each_match(ncx_document, [&](const RegexMatch& m) {
    std::string_view tok = m.str(ncx_document);
    if (tok.starts_with("</")) {
      depth = std::max(depth - 1, 0);
    } else if (starts_with_ci(tok, "<navpoint")) {
      ++depth;
    } else {
      std::string title = collapse_whitespace(decode_xml_entities(m.str(ncx_document, 1)));
      out.push_back(make_entry(folder, m.str(ncx_document, 2), std::move(title), depth));
    }
    return true;
  });
  return out;
}

}  // namespace qlm::manuscript
