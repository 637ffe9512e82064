#include "pdf_book/pdf_document.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "util/unicode_text.hpp"

// MuPDF reports failures with setjmp/longjmp. A longjmp must never cross a C++ object with a
// destructor, so every fz_try below sits in a small function whose locals are plain volatile
// pointers, and all C++ work happens after MuPDF has returned.

namespace qlm::pdf_book {
namespace {

// Deeper direct nesting than this reads as null: no outline or name-tree object needs it, and a
// hostile file must not be able to exhaust the stack.
constexpr int kMaxNesting = 64;

// A thread reads at least this many pages: opening a document of its own costs more than
// reading fewer saves.
constexpr std::size_t kPagesPerThread = 16;
// Each further thread holds a document and its fonts of its own (some 3 to 5 MB for a big
// book); past four the memory grows faster than the time shrinks.
constexpr unsigned kMaxThreads = 4;

void ignore_message(void*, const char*) {}

void quiet(fz_context* ctx) {
  fz_set_error_callback(ctx, ignore_message, nullptr);
  fz_set_warning_callback(ctx, ignore_message, nullptr);
}

// A context of its own for each thread that reads the document. MuPDF's clones of one context
// share its allocator behind one lock that every allocation, free and reference count takes
// (some 27 million times for a 1,150-page book): with clones, four threads read the pages
// more slowly than one. Contexts that share nothing need no locks at all.
fz_context* new_quiet_context() {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx != nullptr) quiet(ctx);
  return ctx;
}

// MuPDF's view of bytes we own (no copy), or nullptr with MuPDF's text in `error`. Every context
// makes its own: a buffer's reference count belongs to the context that made it.
fz_buffer* share_bytes(fz_context* ctx, const std::string& bytes, char* error, std::size_t error_size) {
  fz_buffer* volatile buf = nullptr;
  fz_try(ctx) {
    buf = fz_new_buffer_from_shared_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  fz_catch(ctx) {
    fz_strlcpy(error, fz_caught_message(ctx), error_size);
    return nullptr;
  }
  return buf;
}

// Opens the document over the bytes, which must outlive it; on failure answers nullptr and
// leaves MuPDF's text in `error`.
pdf_document* open_bytes(fz_context* ctx, const std::string& bytes, char* error, std::size_t error_size) {
  fz_buffer* buf = share_bytes(ctx, bytes, error, error_size);
  if (buf == nullptr) return nullptr;
  fz_stream* volatile stm = nullptr;
  pdf_document* volatile doc = nullptr;
  fz_try(ctx) {
    stm = fz_open_buffer(ctx, buf);
    doc = pdf_open_document_with_stream(ctx, stm);
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stm);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) {
    fz_strlcpy(error, fz_caught_message(ctx), error_size);
    return nullptr;
  }
  return doc;
}

// 1 when MuPDF had to rebuild the file's cross-reference table. A rebuilt document's pages can
// depend on what was read before the rebuild, so such a document is read on one thread only.
int was_repaired(fz_context* ctx, pdf_document* doc) {
  volatile int repaired = 1;
  fz_try(ctx) { repaired = pdf_was_repaired(ctx, doc); }
  fz_catch(ctx) { repaired = 1; }
  return repaired;
}

// 1 when the document opens without a password, 0 when it needs one.
int opens_without_password(fz_context* ctx, pdf_document* doc) {
  volatile int ok = 0;
  fz_try(ctx) {
    ok = !pdf_needs_password(ctx, doc) || pdf_authenticate_password(ctx, doc, "");
  }
  fz_catch(ctx) { ok = 0; }
  return ok;
}

// The page count, or -1 with MuPDF's text in `error`. The count is the page tree's own claim;
// every page is an object of the file, so a claim beyond the object count is cut down to it
// (a forged count would otherwise have us reserve and visit billions of pages).
int count_pages(fz_context* ctx, pdf_document* doc, char* error, std::size_t error_size) {
  volatile int n = -1;
  fz_try(ctx) {
    n = pdf_count_pages(ctx, doc);
    const int objects = pdf_xref_len(ctx, doc);
    if (n > objects) n = objects;
  }
  fz_catch(ctx) {
    fz_strlcpy(error, fz_caught_message(ctx), error_size);
    n = -1;
  }
  return n;
}

void page_object(fz_context* ctx, pdf_document* doc, int index, int* num, int* gen) {
  fz_try(ctx) {
    pdf_obj* obj = pdf_lookup_page_obj(ctx, doc, index);
    if (pdf_is_indirect(ctx, obj)) {
      *num = pdf_to_num(ctx, obj);
      *gen = pdf_to_gen(ctx, obj);
    } else if (pdf_is_dict(ctx, obj)) {
      // The cached page tree holds the page dictionaries themselves; each knows its object.
      *num = pdf_obj_parent_num(ctx, obj);
    }
  }
  fz_catch(ctx) {}
}

// Fills nums/gens with each page's object identifier (num 0 for a page that cannot be found).
// MuPDF builds its own page map on the first lookup; loading one explicitly here leaked objects.
void page_objects(fz_context* ctx, pdf_document* doc, int count, int* nums, int* gens) {
  for (int i = 0; i < count; ++i) page_object(ctx, doc, i, &nums[i], &gens[i]);
}

pdf_obj* load_object(fz_context* ctx, pdf_document* doc, int num) {
  pdf_obj* volatile obj = nullptr;
  fz_try(ctx) { obj = pdf_load_object(ctx, doc, num); }
  fz_catch(ctx) { obj = nullptr; }
  return obj;
}

fz_stext_page* page_stext(fz_context* ctx, pdf_document* doc, int index) {
  fz_page* volatile page = nullptr;
  fz_stext_page* volatile text = nullptr;
  fz_try(ctx) {
    page = fz_load_page(ctx, &doc->super, index);
    fz_stext_options opts{};
    text = fz_new_stext_page_from_page(ctx, page, &opts);
  }
  fz_always(ctx) { fz_drop_page(ctx, page); }
  fz_catch(ctx) { text = nullptr; }
  return text;
}

// Only accessors that never throw are used here, and references are never followed, so no
// MuPDF error can arise while C++ objects are being built.
PdfObject convert(fz_context* ctx, pdf_obj* obj, int depth) {
  PdfObject out;
  if (obj == nullptr || depth > kMaxNesting) return out;
  if (pdf_is_indirect(ctx, obj)) {
    out.kind = PdfObject::Kind::Ref;
    out.ref = {pdf_to_num(ctx, obj), pdf_to_gen(ctx, obj)};
  } else if (pdf_is_bool(ctx, obj)) {
    out.kind = PdfObject::Kind::Bool;
    out.boolean = pdf_to_bool(ctx, obj) != 0;
  } else if (pdf_is_int(ctx, obj)) {
    out.kind = PdfObject::Kind::Int;
    out.integer = pdf_to_int64(ctx, obj);
  } else if (pdf_is_real(ctx, obj)) {
    out.kind = PdfObject::Kind::Real;
    out.real = pdf_to_real(ctx, obj);
  } else if (pdf_is_name(ctx, obj)) {
    out.kind = PdfObject::Kind::Name;
    out.bytes = pdf_to_name(ctx, obj);
  } else if (pdf_is_string(ctx, obj)) {
    out.kind = PdfObject::Kind::String;
    out.bytes.assign(pdf_to_str_buf(ctx, obj), pdf_to_str_len(ctx, obj));
  } else if (pdf_is_array(ctx, obj)) {
    out.kind = PdfObject::Kind::Array;
    const int n = pdf_array_len(ctx, obj);
    out.items.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) out.items.push_back(convert(ctx, pdf_array_get(ctx, obj, i), depth + 1));
  } else if (pdf_is_dict(ctx, obj)) {
    out.kind = PdfObject::Kind::Dict;
    const int n = pdf_dict_len(ctx, obj);
    out.keys.reserve(static_cast<std::size_t>(n));
    out.items.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      pdf_obj* key = pdf_dict_get_key(ctx, obj, i);
      if (!pdf_is_name(ctx, key)) continue;
      out.keys.emplace_back(pdf_to_name(ctx, key));
      out.items.push_back(convert(ctx, pdf_dict_get_val(ctx, obj, i), depth + 1));
    }
  }
  return out;
}

// Builds the page's text the way MuPDF's own text output does: one line per text line, a blank
// line after each text block.
std::string stext_to_string(fz_stext_page* page, PdfPageLayout* layout) {
  std::string out;
  for (fz_stext_block* block = page->first_block; block != nullptr; block = block->next) {
    if (block->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* line = block->u.t.first_line; line != nullptr; line = line->next) {
      for (fz_stext_char* ch = line->first_char; ch != nullptr; ch = ch->next) {
        append_utf8(out, ch->c < 0 ? 0xFFFD : static_cast<char32_t>(ch->c));
      }
      out.push_back('\n');
      if (layout != nullptr) layout->push_back({line->bbox.y0, line->bbox.y1});
    }
    out.push_back('\n');
    if (layout != nullptr) layout->emplace_back();
  }
  return out;
}

// The page's transform from PDF space to the text extractor's space; 0 when it cannot be read.
int page_transform(fz_context* ctx, pdf_document* doc, int index, fz_matrix* ctm) {
  volatile int ok = 0;
  fz_try(ctx) {
    pdf_obj* obj = pdf_lookup_page_obj(ctx, doc, index);
    fz_rect mediabox;
    pdf_page_obj_transform(ctx, obj, &mediabox, ctm);
    ok = 1;
  }
  fz_catch(ctx) { ok = 0; }
  return ok;
}

}  // namespace

const PdfObject* PdfObject::get(std::string_view key) const {
  if (kind != Kind::Dict) return nullptr;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == key) return &items[i];
  }
  return nullptr;
}

struct PdfDocument::Impl {
  std::shared_ptr<const std::string> bytes;  // the file, read by every thread's own document
  fz_context* ctx = nullptr;
  pdf_document* doc = nullptr;
  ~Impl() {
    if (doc != nullptr) pdf_drop_document(ctx, doc);
    if (ctx != nullptr) fz_drop_context(ctx);
  }
};

PdfDocument::PdfDocument(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PdfDocument::~PdfDocument() = default;

Result<std::unique_ptr<PdfDocument>> PdfDocument::load(std::string_view bytes) {
  return load(std::make_shared<const std::string>(bytes));
}

Result<std::unique_ptr<PdfDocument>> PdfDocument::load(std::shared_ptr<const std::string> bytes) {
  if (bytes == nullptr) return fail("cannot open document");
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  impl->ctx = new_quiet_context();
  if (impl->ctx == nullptr) return fail("cannot create the PDF reader");
  char error[256] = {0};
  impl->doc = open_bytes(impl->ctx, *impl->bytes, error, sizeof error);
  if (impl->doc == nullptr) return fail(std::string(error[0] != '\0' ? error : "cannot open document"));
  if (!opens_without_password(impl->ctx, impl->doc)) return fail("the document needs a password");
  const int count = count_pages(impl->ctx, impl->doc, error, sizeof error);
  if (count < 0) return fail(std::string(error[0] != '\0' ? error : "cannot count the pages"));

  std::vector<int> nums(static_cast<std::size_t>(count), 0);
  std::vector<int> gens(static_cast<std::size_t>(count), 0);
  page_objects(impl->ctx, impl->doc, count, nums.data(), gens.data());
  // Pages the tree claims but does not hold cannot be found; they are no pages.
  int found = count;
  while (found > 0 && nums[static_cast<std::size_t>(found - 1)] == 0) --found;

  std::unique_ptr<PdfDocument> doc(new PdfDocument(std::move(impl)));
  doc->trailer_ = convert(doc->impl_->ctx, pdf_trailer(doc->impl_->ctx, doc->impl_->doc), 0);
  doc->pages_.reserve(static_cast<std::size_t>(found));
  for (int i = 0; i < found; ++i) {
    const auto at = static_cast<std::size_t>(i);
    doc->pages_.push_back({static_cast<unsigned>(i + 1), {nums[at], gens[at]}});
  }
  return doc;
}

std::shared_ptr<const PdfObject> PdfDocument::fetch(PdfRef ref) {
  if (ref.num <= 0) return nullptr;
  if (auto it = cache_.find(ref.num); it != cache_.end()) return it->second;
  pdf_obj* obj = load_object(impl_->ctx, impl_->doc, ref.num);
  std::shared_ptr<const PdfObject> value;
  if (obj != nullptr) {
    value = std::make_shared<const PdfObject>(convert(impl_->ctx, obj, 0));
    pdf_drop_obj(impl_->ctx, obj);
  }
  cache_.emplace(ref.num, value);
  return value;
}

std::shared_ptr<const PdfObject> PdfDocument::fetch_dict(PdfRef ref) {
  auto obj = fetch(ref);
  return obj && obj->is(PdfObject::Kind::Dict) ? obj : nullptr;
}

namespace {

// The text of page `index` (and where its lines lie), or nothing when the page cannot be read.
void read_page(fz_context* ctx, pdf_document* doc, std::size_t index, std::string& text, PdfPageLayout* layout) {
  fz_stext_page* page = page_stext(ctx, doc, static_cast<int>(index));
  if (page == nullptr) return;
  text = stext_to_string(page, layout);
  fz_drop_stext_page(ctx, page);
}

// A helper thread's MuPDF: a context and a document of its own over the same bytes (a context
// and a document may be used by one thread at a time only).
struct Helper {
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  fz_context* ctx = nullptr;
  pdf_document* doc = nullptr;
  ~Helper() {
    if (doc != nullptr) pdf_drop_document(ctx, doc);
    if (ctx != nullptr) fz_drop_context(ctx);
  }
};

// The pages still to read, handed out one at a time, and whether the reading went wrong.
struct PageQueue {
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
};

void read_queued_pages(fz_context* ctx, pdf_document* doc, PageQueue& queue, std::vector<std::string>& texts,
                       std::vector<PdfPageLayout>* layouts) {
  for (std::size_t i = queue.next++; i < queue.count && !queue.failed; i = queue.next++) {
    read_page(ctx, doc, i, texts[i], layouts != nullptr ? &(*layouts)[i] : nullptr);
  }
}

// Reads every page: the calling thread with the document's own context, each helper with its
// own. False when a helper could not open its document, had to rebuild it, or could not be
// started: the texts are then incomplete or unsure.
bool read_pages_in_parallel(fz_context* ctx, pdf_document* doc, const std::string& bytes, std::vector<Helper>& helpers,
                            std::vector<std::string>& texts, std::vector<PdfPageLayout>* layouts) {
  PageQueue queue;
  queue.count = texts.size();
  auto help = [&](Helper& h) {
    char error[256] = {0};
    h.doc = open_bytes(h.ctx, bytes, error, sizeof error);
    if (h.doc == nullptr || !opens_without_password(h.ctx, h.doc) || was_repaired(h.ctx, h.doc)) {
      queue.failed = true;
      return;
    }
    read_queued_pages(h.ctx, h.doc, queue, texts, layouts);
    if (was_repaired(h.ctx, h.doc)) queue.failed = true;
  };
  std::vector<std::thread> threads;
  threads.reserve(helpers.size());
  try {
    for (auto& h : helpers) threads.emplace_back(help, std::ref(h));
  } catch (const std::system_error&) {
    // No more threads to be had; the calling thread reads the rest alone.
  }
  read_queued_pages(ctx, doc, queue, texts, layouts);
  for (auto& t : threads) t.join();
  return !queue.failed && !was_repaired(ctx, doc);
}

}  // namespace

unsigned PdfDocument::page_threads(std::size_t pages) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t by_pages = pages / kPagesPerThread;
  return static_cast<unsigned>(std::min<std::size_t>({cores, kMaxThreads, std::max<std::size_t>(1, by_pages)}));
}

std::vector<std::string> PdfDocument::page_texts(std::vector<PdfPageLayout>* layouts, unsigned threads) {
  const std::size_t count = pages_.size();
  if (threads == 0) threads = page_threads(count);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)));
  std::vector<std::string> texts(count);
  if (layouts != nullptr) layouts->assign(count, {});

  if (threads > 1 && !was_repaired(impl_->ctx, impl_->doc)) {
    std::vector<Helper> helpers(threads - 1);
    bool made = true;
    for (auto& h : helpers) {
      h.ctx = new_quiet_context();
      made = made && h.ctx != nullptr;
    }
    if (made && read_pages_in_parallel(impl_->ctx, impl_->doc, *impl_->bytes, helpers, texts, layouts)) return texts;
    // Read again on this thread alone, from a clean slate.
    texts.assign(count, {});
    if (layouts != nullptr) layouts->assign(count, {});
  }

  for (std::size_t i = 0; i < count; ++i) {
    read_page(impl_->ctx, impl_->doc, i, texts[i], layouts != nullptr ? &(*layouts)[i] : nullptr);
  }
  return texts;
}

std::optional<float> PdfDocument::text_y(unsigned page_number, double x, double y) {
  if (page_number == 0 || page_number > pages_.size()) return std::nullopt;
  fz_matrix ctm = fz_identity;
  if (!page_transform(impl_->ctx, impl_->doc, static_cast<int>(page_number - 1), &ctm)) return std::nullopt;
  const fz_point p = fz_transform_point(fz_make_point(static_cast<float>(x), static_cast<float>(y)), ctm);
  return p.y;
}

Result<std::string> extract_pdf_document_text(std::string_view bytes) {
  auto doc = PdfDocument::load(bytes);
  if (!doc) return fail(std::move(doc.error()));
  std::string all;
  for (const auto& page : (*doc)->page_texts()) {
    if (!all.empty()) all.push_back('\n');
    all.append(page);
  }
  return all;
}

}  // namespace qlm::pdf_book
