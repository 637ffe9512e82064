#include "pdf_book/pdf_document.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <system_error>
#include <thread>

#include "util/mutex.hpp"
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

// The page's text, its content run through the text device under `cookie`, whose abort flag
// ends the run early; nullptr when the page cannot be read.
fz_stext_page* page_stext(fz_context* ctx, pdf_document* doc, int index, fz_cookie* cookie) {
  fz_page* volatile page = nullptr;
  fz_stext_page* volatile text = nullptr;
  fz_device* volatile dev = nullptr;
  fz_try(ctx) {
    page = fz_load_page(ctx, &doc->super, index);
    text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
    fz_stext_options opts{};
    dev = fz_new_stext_device(ctx, text, &opts);
    fz_run_page_contents(ctx, page, dev, fz_identity, cookie);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    fz_drop_stext_page(ctx, text);
    text = nullptr;
  }
  return text;
}

// The content a page is drawn from, as object numbers of streams: its content streams, and
// the forms and tiling patterns its resources name, through their own resources in turn.
// Each object once; at most `capacity` of them (the rest are not looked at). Answers the count.
constexpr int kMaxContentObjects = 4096;

int content_objects(fz_context* ctx, pdf_document* doc, int index, int* nums, int capacity) {
  // Resources dictionaries still to walk, and the objects met so far (streams and walked
  // resources alike), so that a cycle of forms ends.
  pdf_obj* pending[kMaxContentObjects];
  int seen[kMaxContentObjects];
  volatile int pending_count = 0;
  volatile int seen_count = 0;
  volatile int count = 0;
  fz_try(ctx) {
    auto first_time = [&](pdf_obj* obj) {
      if (!pdf_is_indirect(ctx, obj)) return true;
      const int num = pdf_to_num(ctx, obj);
      for (int i = 0; i < seen_count; ++i) {
        if (seen[i] == num) return false;
      }
      if (seen_count == kMaxContentObjects) return false;
      seen[seen_count] = num;
      seen_count = seen_count + 1;
      return true;
    };
    auto add_stream = [&](pdf_obj* obj) {
      if (!pdf_is_indirect(ctx, obj) || !pdf_is_stream(ctx, obj) || count >= capacity || !first_time(obj)) return false;
      nums[count] = pdf_to_num(ctx, obj);
      count = count + 1;
      return true;
    };
    auto add_resources = [&](pdf_obj* res) {
      if (pdf_is_dict(ctx, res) && pending_count < kMaxContentObjects && first_time(res)) {
        pending[pending_count] = res;
        pending_count = pending_count + 1;
      }
    };
    pdf_obj* page = pdf_lookup_page_obj(ctx, doc, index);
    pdf_obj* contents = pdf_dict_get(ctx, page, PDF_NAME(Contents));
    if (pdf_is_array(ctx, contents)) {
      const int n = pdf_array_len(ctx, contents);
      for (int i = 0; i < n; ++i) add_stream(pdf_array_get(ctx, contents, i));
    } else {
      add_stream(contents);
    }
    add_resources(pdf_dict_get_inheritable(ctx, page, PDF_NAME(Resources)));
    while (pending_count > 0) {
      pending_count = pending_count - 1;
      pdf_obj* res = pending[pending_count];
      for (pdf_obj* kind : {PDF_NAME(XObject), PDF_NAME(Pattern)}) {
        pdf_obj* named = pdf_dict_get(ctx, res, kind);
        const int n = pdf_dict_len(ctx, named);
        for (int i = 0; i < n; ++i) {
          pdf_obj* obj = pdf_dict_get_val(ctx, named, i);
          const bool drawn = kind == PDF_NAME(Pattern)
                                 ? pdf_dict_get_int(ctx, obj, PDF_NAME(PatternType)) == 1
                                 : pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Subtype)), PDF_NAME(Form));
          if (drawn && add_stream(obj)) add_resources(pdf_dict_get(ctx, obj, PDF_NAME(Resources)));
        }
      }
    }
  }
  fz_catch(ctx) {}
  return count;
}

// How many bytes the stream inflates to, reading no further than just past `limit`; what
// was read before a damaged stream ends.
int64_t inflated_bytes(fz_context* ctx, pdf_document* doc, int num, int64_t limit) {
  fz_stream* volatile stm = nullptr;
  volatile int64_t total = 0;
  fz_try(ctx) {
    stm = pdf_open_stream_number(ctx, doc, num);
    for (;;) {
      const size_t step = fz_skip(ctx, stm, 1 << 16);
      if (step == 0) break;
      total = total + static_cast<int64_t>(step);
      if (total > limit) break;
    }
  }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) {}
  return total;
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

// Ends a page whose reading runs past its time: each reader registers the cookie of the page
// it reads, and a watchdog thread, looking every tick, sets the cookie's abort flag once the
// page's time is up (the content interpreter looks at it between operators). Starting and
// ending a page only takes the lock: no thread is woken for it.
class PageWatch {
 public:
  PageWatch(std::size_t readers, std::chrono::steady_clock::duration limit)
      : limit_(limit),
        tick_(std::clamp<std::chrono::steady_clock::duration>(limit / 8, std::chrono::milliseconds(10),
                                                              std::chrono::milliseconds(250))),
        slots_(readers) {
    watchdog_ = std::thread([this] { watch(); });
  }
  ~PageWatch() {
    {
      MutexLock lk(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    watchdog_.join();
  }
  PageWatch(const PageWatch&) = delete;
  PageWatch& operator=(const PageWatch&) = delete;

  // Reader `slot` starts a page run under `cookie`.
  void start(std::size_t slot, fz_cookie* cookie) {
    MutexLock lk(lock_);
    slots_[slot] = {cookie, std::chrono::steady_clock::now() + limit_, false};
  }
  // Reader `slot` is done with its page: true when its time ran out meanwhile.
  bool stop(std::size_t slot) {
    MutexLock lk(lock_);
    Slot& s = slots_[slot];
    s.cookie = nullptr;
    return s.expired;
  }

 private:
  struct Slot {
    fz_cookie* cookie = nullptr;  // none: the reader is between pages
    std::chrono::steady_clock::time_point deadline;
    bool expired = false;
  };

  void watch() {
    MutexLock lk(lock_);
    while (!stopping_) {
      const auto now = std::chrono::steady_clock::now();
      for (Slot& s : slots_) {
        if (s.cookie == nullptr || s.expired || s.deadline > now) continue;
        s.cookie->abort = 1;
        s.expired = true;
      }
      (void)lock_.wait_until(wake_, now + tick_);  // woken to stop, or the next tick
    }
  }

  const std::chrono::steady_clock::duration limit_;
  const std::chrono::steady_clock::duration tick_;
  Mutex lock_;
  std::condition_variable wake_;
  std::vector<Slot> slots_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread watchdog_;
};

// Why a page makes the document refused; None for a page read (or unreadable, which gives
// the empty text as before).
enum class PageCost { None, Content, DocumentContent, Time };

// The document's limits as this reading applies them, and what all its readers share: the
// content of the pages read so far and the watch over each page's time.
struct Budget {
  int64_t page_content = 0;
  int64_t document_content = 0;   // the limit for all pages together
  std::atomic<int64_t> spent{0};  // content of the pages read so far
  PageWatch* watch = nullptr;
};

// What one reading thread needs besides its MuPDF: its slot in the watch, the shared budget,
// and the inflated size of each content stream it has measured.
struct Reader {
  fz_context* ctx = nullptr;
  pdf_document* doc = nullptr;
  std::size_t slot = 0;
  Budget* budget = nullptr;
  std::unordered_map<int, int64_t> stream_bytes;
};

// The inflated size of the page's content (each stream it is drawn from once), stopping
// once past the page's limit.
int64_t page_content_bytes(Reader& r, std::size_t index) {
  int nums[kMaxContentObjects];
  const int n = content_objects(r.ctx, r.doc, static_cast<int>(index), nums, kMaxContentObjects);
  const int64_t limit = r.budget->page_content;
  int64_t total = 0;
  for (int i = 0; i < n && total <= limit; ++i) {
    auto [it, fresh] = r.stream_bytes.try_emplace(nums[i], 0);
    if (fresh) it->second = inflated_bytes(r.ctx, r.doc, nums[i], limit);
    total += it->second;
  }
  return total;
}

// The text of page `index` (and where its lines lie), or nothing when the page cannot be
// read; or the reason the page makes the whole document refused.
PageCost read_page(Reader& r, std::size_t index, std::string& text, PdfPageLayout* layout) {
  const int64_t content = page_content_bytes(r, index);
  if (content > r.budget->page_content) return PageCost::Content;
  if (r.budget->spent += content; r.budget->spent > r.budget->document_content) return PageCost::DocumentContent;
  fz_cookie cookie{};
  r.budget->watch->start(r.slot, &cookie);
  fz_stext_page* page = page_stext(r.ctx, r.doc, static_cast<int>(index), &cookie);
  const bool late = r.budget->watch->stop(r.slot);
  if (late) {
    if (page != nullptr) fz_drop_stext_page(r.ctx, page);
    return PageCost::Time;
  }
  if (page == nullptr) return PageCost::None;
  text = stext_to_string(page, layout);
  fz_drop_stext_page(r.ctx, page);
  return PageCost::None;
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

// The pages still to read, handed out one at a time, whether the reading went wrong, and the
// first page (by number) found to make the document refused, with the reason.
struct PageQueue {
  std::size_t count = 0;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  Mutex lock;
  std::optional<std::pair<std::size_t, PageCost>> refused GUARDED_BY(lock);
  std::atomic<bool> stop{false};

  void refuse(std::size_t index, PageCost why) {
    MutexLock lk(lock);
    if (!refused || index < refused->first) refused = {index, why};
    stop = true;
  }
};

void read_queued_pages(Reader& r, PageQueue& queue, std::vector<std::string>& texts,
                       std::vector<PdfPageLayout>* layouts) {
  for (std::size_t i = queue.next++; i < queue.count && !queue.failed && !queue.stop; i = queue.next++) {
    const PageCost cost = read_page(r, i, texts[i], layouts != nullptr ? &(*layouts)[i] : nullptr);
    if (cost != PageCost::None) queue.refuse(i, cost);
  }
}

// Reads every page: the calling thread with the document's own context, each helper with its
// own. False when a helper could not open its document, had to rebuild it, or could not be
// started: the texts are then incomplete or unsure.
bool read_pages_in_parallel(Reader& own, const std::string& bytes, std::vector<Helper>& helpers, PageQueue& queue,
                            std::vector<std::string>& texts, std::vector<PdfPageLayout>* layouts) {
  auto help = [&](Helper& h, std::size_t slot) {
    char error[256] = {0};
    h.doc = open_bytes(h.ctx, bytes, error, sizeof error);
    if (h.doc == nullptr || !opens_without_password(h.ctx, h.doc) || was_repaired(h.ctx, h.doc)) {
      queue.failed = true;
      return;
    }
    Reader r{h.ctx, h.doc, slot, own.budget, {}};
    read_queued_pages(r, queue, texts, layouts);
    if (was_repaired(h.ctx, h.doc)) queue.failed = true;
  };
  std::vector<std::thread> threads;
  threads.reserve(helpers.size());
  try {
    for (std::size_t i = 0; i < helpers.size(); ++i) threads.emplace_back(help, std::ref(helpers[i]), i + 1);
  } catch (const std::system_error&) {
    // No more threads to be had; the calling thread reads the rest alone.
  }
  read_queued_pages(own, queue, texts, layouts);
  for (auto& t : threads) t.join();
  return !queue.failed && !was_repaired(own.ctx, own.doc);
}

std::string megabytes(int64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// The sentence that refuses the document for what page `index` costs.
std::string refusal(std::size_t index, PageCost why, const Budget& budget, const PdfReadLimits& limits) {
  const std::string page = "Page " + std::to_string(index + 1) + " of this PDF";
  const std::string what_next =
      " The file is damaged or made to stall the reader, so it was not imported. If it is your book, export it "
      "again as PDF or EPUB from the program it was written in and import that.";
  switch (why) {
    case PageCost::Content:
      return page + " unpacks to more than " + megabytes(budget.page_content) +
             " of drawing instructions, far more than any book page needs." + what_next;
    case PageCost::DocumentContent:
      return "The pages of this PDF unpack to more than " + megabytes(budget.document_content) +
             " of drawing instructions, far more than a book of its size needs." + what_next;
    case PageCost::Time: {
      const auto ms = limits.page_time.count();
      const std::string time = ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds" : std::to_string(ms) + " ms";
      return page + " took more than " + time + " to read, far longer than any book page needs." + what_next;
    }
    case PageCost::None: break;
  }
  return {};
}

}  // namespace

unsigned PdfDocument::page_threads(std::size_t pages) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t by_pages = pages / kPagesPerThread;
  return static_cast<unsigned>(std::min<std::size_t>({cores, kMaxThreads, std::max<std::size_t>(1, by_pages)}));
}

Result<std::vector<std::string>> PdfDocument::page_texts(std::vector<PdfPageLayout>* layouts, unsigned threads,
                                                         const PdfReadLimits& limits) {
  const std::size_t count = pages_.size();
  if (threads == 0) threads = page_threads(count);
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(count, 1)));
  std::vector<std::string> texts(count);
  if (layouts != nullptr) layouts->assign(count, {});

  PageWatch watch(threads, limits.page_time);
  Budget budget;
  budget.page_content = limits.page_content_bytes;
  budget.document_content = std::max(limits.min_document_content_bytes,
                                     limits.content_per_file_byte * static_cast<int64_t>(impl_->bytes->size()));
  budget.watch = &watch;
  Reader own{impl_->ctx, impl_->doc, 0, &budget, {}};
  auto refused = [&](PageQueue& queue) -> std::optional<std::string> {
    MutexLock lk(queue.lock);
    if (!queue.refused) return std::nullopt;
    return refusal(queue.refused->first, queue.refused->second, budget, limits);
  };

  if (threads > 1 && !was_repaired(impl_->ctx, impl_->doc)) {
    std::vector<Helper> helpers(threads - 1);
    bool made = true;
    for (auto& h : helpers) {
      h.ctx = new_quiet_context();
      made = made && h.ctx != nullptr;
    }
    if (made) {
      PageQueue queue;
      queue.count = count;
      const bool whole = read_pages_in_parallel(own, *impl_->bytes, helpers, queue, texts, layouts);
      if (auto why = refused(queue)) return fail(std::move(*why));
      if (whole) return texts;
    }
    // Read again on this thread alone, from a clean slate.
    texts.assign(count, {});
    if (layouts != nullptr) layouts->assign(count, {});
    budget.spent = 0;
  }

  PageQueue queue;
  queue.count = count;
  read_queued_pages(own, queue, texts, layouts);
  if (auto why = refused(queue)) return fail(std::move(*why));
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
  for (const auto& page : QLM_TRY((*doc)->page_texts())) {
    if (!all.empty()) all.push_back('\n');
    all.append(page);
  }
  return all;
}

}  // namespace qlm::pdf_book
