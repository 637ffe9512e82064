#pragma once
// A PDF document opened from bytes with MuPDF, seen through a plain object model: the trailer,
// objects fetched by identifier, the page list with each page's object, and the text of every
// page, all from one parse. Our own code reads outlines and name trees from these objects.
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "util/error.hpp"

namespace qlm::pdf_book {

struct PdfRef {
  int num = 0;
  int gen = 0;
  friend bool operator==(const PdfRef&, const PdfRef&) = default;
};

// A PDF object as the file states it; references inside it stay references.
struct PdfObject {
  enum class Kind { Null, Bool, Int, Real, Name, String, Array, Dict, Ref };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;              // a name's or a string's bytes
  PdfRef ref;                     // for Ref
  std::vector<std::string> keys;  // a dictionary's keys, parallel to `items`
  std::vector<PdfObject> items;   // an array's elements or a dictionary's values

  bool is(Kind k) const { return kind == k; }
  // A dictionary's entry, or nullptr (also for an object that is not a dictionary).
  const PdfObject* get(std::string_view key) const;
};

struct PdfPage {
  unsigned number = 0;  // counted from 1
  PdfRef object;        // num 0 when the page is not an object of its own
};

// Where one line of a page's text lies on the page, in the text extractor's space (points from
// the page's top edge, growing downwards). Blank lines have no place (NaN).
struct PdfLineBox {
  float top = std::numeric_limits<float>::quiet_NaN();
  float bottom = std::numeric_limits<float>::quiet_NaN();
};
// One box per line of a page's text as page_texts gives it (the text split at line feeds).
using PdfPageLayout = std::vector<PdfLineBox>;

// What reading a document may cost before it is refused as hostile (a page whose content is
// a deflate bomb, or forms that draw forms). The books on this machine's documentation
// shelf draw their pages from at most 241 KB of content each, 2.7 bytes of content per byte
// of file over the whole book, and read in about a millisecond a page; text operators cost
// some 0.1 s and 7 MB of memory per megabyte of content.
struct PdfReadLimits {
  int64_t page_content_bytes = int64_t{4} << 20;  // one page's content, inflated
  std::chrono::milliseconds page_time{5000};      // reading one page
  // All pages together, a stream shared by every page counted on each: this many bytes of
  // content per byte of the file, and never less than the minimum.
  int64_t content_per_file_byte = 32;
  int64_t min_document_content_bytes = int64_t{64} << 20;
};

class PdfDocument {
 public:
  // Opens the document from a copy of the bytes. Fails (Message) with the parser's text when
  // the bytes are not a readable PDF, and with "the document needs a password" when the empty
  // password does not open it.
  static Result<std::unique_ptr<PdfDocument>> load(std::string_view bytes);
  // The same over bytes the document shares with the caller instead of copying them (a book's
  // file is its biggest piece of memory).
  static Result<std::unique_ptr<PdfDocument>> load(std::shared_ptr<const std::string> bytes);
  ~PdfDocument();
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  const PdfObject& trailer() const { return trailer_; }
  const std::vector<PdfPage>& pages() const { return pages_; }

  // The object with this identifier, or nullptr when it cannot be read. Objects are cached for
  // the document's life, so pointers into them stay valid as long as the document.
  std::shared_ptr<const PdfObject> fetch(PdfRef ref);
  // The same, but only when the object is a dictionary.
  std::shared_ptr<const PdfObject> fetch_dict(PdfRef ref);

  // The text of every page in page order, lines separated by line feeds, text blocks by a
  // blank line. A page that cannot be read gives the empty text.
  // With `layouts`, also where each line of each page lies.
  // `threads`: 1 reads every page on the calling thread; more adds helper threads, each with a
  // MuPDF context and a document of its own over the same bytes; 0 takes page_threads. Texts
  // and layouts are the same whatever the count: a document MuPDF had to rebuild, or one a
  // helper cannot open alike, is read again on the calling thread alone.
  // A hostile document costs little: reading stops as soon as a page passes `limits`, and
  // the document is refused with a Message that says which page and why and what to do.
  Result<std::vector<std::string>> page_texts(std::vector<PdfPageLayout>* layouts = nullptr, unsigned threads = 0,
                                              const PdfReadLimits& limits = {});

  // How many threads page_texts uses by itself for a document of `pages` pages: one per core,
  // at most 4, and at most one per 16 pages.
  static unsigned page_threads(std::size_t pages);

  // A point given in the PDF's own space of page `page_number` (counted from 1), as the text
  // extractor's vertical position on that page (PdfLineBox); absent when the page cannot be read.
  std::optional<float> text_y(unsigned page_number, double x, double y);

 private:
  struct Impl;
  explicit PdfDocument(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  PdfObject trailer_;
  std::vector<PdfPage> pages_;
  std::unordered_map<int, std::shared_ptr<const PdfObject>> cache_;
};

// Opens the bytes anew and answers the text of the whole document (pages joined by a line
// feed). Fails as `PdfDocument::load` and `page_texts` do.
Result<std::string> extract_pdf_document_text(std::string_view bytes);

}  // namespace qlm::pdf_book
