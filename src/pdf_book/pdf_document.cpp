#include "pdf_book/pdf_document.hpp"

extern "C" {
#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
}

#include "util/unicode_text.hpp"

// MuPDF reports failures with setjmp/longjmp. A longjmp must never cross a C++ object with a
// destructor, so every fz_try below sits in a small function whose locals are plain volatile
// pointers, and all C++ work happens after MuPDF has returned.

namespace qlm::pdf_book {
namespace {

// Deeper direct nesting than this reads as null: no outline or name-tree object needs it, and a
// hostile file must not be able to exhaust the stack.
constexpr int kMaxNesting = 64;

void ignore_message(void*, const char*) {}

fz_context* new_quiet_context() {
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (ctx == nullptr) return nullptr;
  fz_set_error_callback(ctx, ignore_message, nullptr);
  fz_set_warning_callback(ctx, ignore_message, nullptr);
  return ctx;
}

// Opens the document; on failure answers nullptr and leaves MuPDF's text in `error`.
pdf_document* open_from_bytes(fz_context* ctx, std::string_view bytes, char* error, std::size_t error_size) {
  fz_buffer* volatile buf = nullptr;
  fz_stream* volatile stm = nullptr;
  pdf_document* volatile doc = nullptr;
  fz_try(ctx) {
    buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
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
  auto impl = std::make_unique<Impl>();
  impl->ctx = new_quiet_context();
  if (impl->ctx == nullptr) return fail("cannot create the PDF reader");
  char error[256] = {0};
  impl->doc = open_from_bytes(impl->ctx, bytes, error, sizeof error);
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

std::vector<std::string> PdfDocument::page_texts(std::vector<PdfPageLayout>* layouts) {
  std::vector<std::string> texts;
  texts.reserve(pages_.size());
  if (layouts != nullptr) layouts->assign(pages_.size(), {});
  for (std::size_t i = 0; i < pages_.size(); ++i) {
    fz_stext_page* text = page_stext(impl_->ctx, impl_->doc, static_cast<int>(i));
    if (text == nullptr) {
      texts.emplace_back();
      continue;
    }
    texts.push_back(stext_to_string(text, layouts != nullptr ? &(*layouts)[i] : nullptr));
    fz_drop_stext_page(impl_->ctx, text);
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
