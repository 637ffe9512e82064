#pragma once
// A small PDF writer for tests and benchmarks: uncompressed objects (and deflated streams on
// request), one Helvetica font, text pages laid out line by line, outlines built from a plain
// description, and a correct xref table. Objects can also be written by hand to build
// broken, unusual or hostile structures.
#include <zlib.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qlm::test {

class TestPdf {
 public:
  static constexpr int kCatalog = 1;
  static constexpr int kPages = 2;
  static constexpr int kFont = 3;

  // One outline entry: its title as a PDF string object ("(Intro)" or "<FEFF...>"), the rest
  // of its dictionary ("/Dest [4 0 R /Fit]", "/A << /S /GoTo /D (ch2) >>", or nothing), and
  // its sub-entries.
  struct Bookmark {
    std::string title;
    std::string dest;
    std::vector<Bookmark> kids;
  };

  int reserve() { return next_++; }
  void set(int num, std::string body) { objects_[num] = std::move(body); }
  int add(std::string body) {
    const int n = reserve();
    set(n, std::move(body));
    return n;
  }

  // A page with one text line per entry, top to bottom; an empty entry leaves a gap, which the
  // text extractor reads as a paragraph break. Answers the page object's number.
  int add_page(const std::vector<std::string>& lines) {
    std::string content;
    int y = 760;
    for (const auto& line : lines) {
      if (!line.empty()) {
        content += "BT /F1 11 Tf 72 " + std::to_string(y) + " Td " + literal(line) + " Tj ET\n";
      } else {
        y -= 10;
      }
      y -= 14;
    }
    return add_page_content(content);
  }

  // A page that only shows an image and a filled box: what a scanned page looks like.
  int add_image_page() {
    return add_page_content(
        "q 200 0 0 200 100 400 cm BI /W 2 /H 2 /CS /G /BPC 8 ID \x10\x80\xF0\x40 EI Q\n"
        "0 0 1 rg 100 100 200 50 re f\n");
  }

  int add_page_content(const std::string& content) {
    const int stream = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    const int page = add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + ref(stream) +
                         " /Resources << /Font << /F1 3 0 R >> >> >>");
    pages_.push_back(page);
    return page;
  }

  // A page drawn from `contents` (a reference or an array of them) with the resources
  // dictionary's entries `resources` besides the font.
  int add_page_drawn(const std::string& contents, const std::string& resources) {
    const int page = add("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + contents +
                         " /Resources << /Font << /F1 3 0 R >> " + resources + " >> >>");
    pages_.push_back(page);
    return page;
  }

  // Writes the outline and links it from the catalog. With `loop`, the last top-level entry's
  // "Next" points back to the first.
  int add_outline(const std::vector<Bookmark>& entries, bool loop = false) {
    const int root = reserve();
    auto [first, last] = add_entries(entries, root, loop);
    std::string body = "<< /Type /Outlines";
    if (first) body += " /First " + ref(first) + " /Last " + ref(last);
    body += " /Count " + std::to_string(entries.size()) + " >>";
    set(root, body);
    catalog_extra += " /Outlines " + ref(root);
    return root;
  }

  void set_info(const std::string& entries) { info_ = add("<< " + entries + " >>"); }

  std::string bytes() const {
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::map<int, std::string> all = objects_;
    all[kCatalog] = "<< /Type /Catalog /Pages 2 0 R" + catalog_extra + " >>";
    std::string kids;
    for (int p : pages_) kids += ref(p) + " ";
    const std::string count = claimed_page_count.empty() ? std::to_string(pages_.size()) : claimed_page_count;
    all[kPages] = "<< /Type /Pages /Kids [" + kids + "] /Count " + count + " >>";
    all[kFont] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
    std::vector<std::size_t> offsets(static_cast<std::size_t>(next_), 0);
    for (const auto& [num, body] : all) {
      offsets[static_cast<std::size_t>(num)] = out.size();
      out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    out += "xref\n0 " + std::to_string(next_) + "\n0000000000 65535 f \n";
    for (int n = 1; n < next_; ++n) {
      char line[24];
      const auto off = offsets[static_cast<std::size_t>(n)];
      std::snprintf(line, sizeof line, "%010zu %05d %c \n", off, off ? 0 : 65535, off ? 'n' : 'f');
      out += line;
    }
    out += "trailer\n<< /Size " + std::to_string(next_) + " /Root 1 0 R";
    if (info_) out += " /Info " + ref(info_);
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

  // The body of a stream object holding `content` deflated (/FlateDecode), with the
  // dictionary's other entries `dict`.
  static std::string flate_stream(const std::string& content, const std::string& dict = "") {
    uLongf size = compressBound(content.size());
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(content.data()),
              content.size(), Z_BEST_COMPRESSION);
    packed.resize(size);
    return "<< /Length " + std::to_string(size) + " /Filter /FlateDecode " + dict + " >>\nstream\n" + packed +
           "\nendstream";
  }

  // `unit` written over and over until the text holds at least `bytes` bytes.
  static std::string repeated(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes) out.append(unit);
    return out;
  }

  // A PDF literal string with its delimiters, the bytes escaped where the syntax needs it.
  static std::string literal(std::string_view text) {
    std::string out = "(";
    for (char c : text) {
      if (c == '(' || c == ')' || c == '\\') out += '\\';
      out += c;
    }
    return out + ")";
  }

  static std::string ref(int num) { return std::to_string(num) + " 0 R"; }

  std::string catalog_extra;
  // What the page tree says its page count is, when it should not tell the truth.
  std::string claimed_page_count;

 private:
  std::pair<int, int> add_entries(const std::vector<Bookmark>& entries, int parent, bool loop) {
    std::vector<int> nums;
    for (std::size_t i = 0; i < entries.size(); ++i) nums.push_back(reserve());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      std::string body = "<< /Title " + e.title + " /Parent " + ref(parent);
      if (i + 1 < nums.size()) body += " /Next " + ref(nums[i + 1]);
      if (i + 1 == nums.size() && loop) body += " /Next " + ref(nums[0]);
      if (i > 0) body += " /Prev " + ref(nums[i - 1]);
      if (!e.dest.empty()) body += " " + e.dest;
      if (!e.kids.empty()) {
        auto [first, last] = add_entries(e.kids, nums[i], false);
        body += " /First " + ref(first) + " /Last " + ref(last) + " /Count " + std::to_string(e.kids.size());
      }
      set(nums[i], body + " >>");
    }
    if (nums.empty()) return {0, 0};
    return {nums.front(), nums.back()};
  }

  int next_ = 4;
  int info_ = 0;
  std::vector<int> pages_;
  std::map<int, std::string> objects_;
};

}  // namespace qlm::test
