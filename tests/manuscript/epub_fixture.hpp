#pragma once
// Small EPUB and DOCX archives made by the tests themselves: the package, navigation and
// chapter documents as text, written with the zip builder so every entry can use any
// compression method (or be broken on purpose).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/zip_builder.hpp"

namespace qlm::test {

inline std::string xhtml(const std::string& body, const std::string& title = "x") {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!DOCTYPE html>\n"
         "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
         "<head><title>" + title + "</title><link rel=\"stylesheet\" href=\"s.css\"/></head>\n<body>\n" + body +
         "\n</body>\n</html>\n";
}

inline std::string container_xml(const std::string& opf_path) {
  return "<?xml version=\"1.0\"?>\n<container version=\"1.0\" "
         "xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n<rootfiles>\n<rootfile full-path=\"" +
         opf_path + "\" media-type=\"application/oebps-package+xml\"/>\n</rootfiles>\n</container>\n";
}

struct ManifestEntry {
  std::string id;
  std::string href;
  std::string media_type = "application/xhtml+xml";
  std::string properties = {};
};

inline std::string package_opf(const std::string& metadata, const std::vector<ManifestEntry>& items,
                               const std::vector<std::string>& spine, const std::string& spine_toc = "") {
  std::string s = "<?xml version=\"1.0\"?>\n<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">\n"
                  "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n" + metadata + "\n</metadata>\n<manifest>\n";
  for (const auto& i : items) {
    s += "  <item id=\"" + i.id + "\" href=\"" + i.href + "\" media-type=\"" + i.media_type + "\"";
    if (!i.properties.empty()) s += " properties=\"" + i.properties + "\"";
    s += "/>\n";
  }
  s += "</manifest>\n<spine" + (spine_toc.empty() ? std::string() : " toc=\"" + spine_toc + "\"") + ">\n";
  for (const auto& id : spine) s += "  <itemref idref=\"" + id + "\"/>\n";
  return s + "</spine>\n</package>\n";
}

// A navigation document from (href, title, level) rows; levels nest with <ol> lists.
struct NavRow {
  std::string href;
  std::string title;
  int level = 1;
};

inline std::string nav_xhtml(const std::vector<NavRow>& rows) {
  std::string s = "<nav epub:type=\"toc\" id=\"toc\"><h1>Contents</h1>\n<ol>\n";
  int depth = 1;
  for (size_t i = 0; i < rows.size(); ++i) {
    while (depth < rows[i].level) {
      s += "<ol>\n";
      ++depth;
    }
    while (depth > rows[i].level) {
      s += "</li></ol>\n";
      --depth;
    }
    if (i > 0 && rows[i - 1].level >= rows[i].level) s += "</li>\n";
    s += "<li><a href=\"" + rows[i].href + "\">" + rows[i].title + "</a>";
  }
  while (depth > 1) {
    s += "</li></ol>\n";
    --depth;
  }
  s += "</li>\n</ol>\n</nav>";
  return xhtml(s, "Contents");
}

inline std::filesystem::path write_file_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// An EPUB archive: mimetype first (stored), then the given entries.
inline std::string epub_bytes(std::vector<RawEntry> entries) {
  entries.insert(entries.begin(), RawEntry{.name = "mimetype", .data = "application/epub+zip", .method = 0});
  return build_zip(entries);
}

}  // namespace qlm::test
