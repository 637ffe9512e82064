/*
 * Compiles patterns with PCRE2 and builds testing, replacing and removing on one search function
 * that reports byte offsets. Copies of a PdfRegex share one compiled pattern, which is freed with
 * its last owner. Each thread has its own buffer for match results, while the context with the
 * effort limits is common to them.
 */
#include "pdf_book/pdf_regex.hpp"

// Must come before the include: it makes the generic PCRE2 names stand for the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "pdf_book/text_chars.hpp"

namespace qlm::pdf_book {

// Owns the compiled pattern. A copied Code would free it twice, so it is kept behind a shared
// pointer.
struct PdfRegex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// One shared match context: it only carries the limits, which no match changes.
pcre2_match_context* match_context() {
  // Created once on first use and kept until the process ends. A search that exceeds a limit
  // returns an error, which find_at reports as no match.
  static pcre2_match_context* ctx = [] {
    pcre2_match_context* c = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(c, 5'000'000);
    pcre2_set_depth_limit(c, 100'000);
    return c;
  }();
  return ctx;
}

struct MatchData {
  pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
  ~MatchData() { pcre2_match_data_free(data); }
};

}  // namespace

std::optional<PdfRegex> PdfRegex::compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  // With PCRE2_MATCH_INVALID_UTF, broken UTF-8 in the text does not make the search fail; a match
  // just cannot span the bad bytes.
  const uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_MATCH_INVALID_UTF;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                                   &err, &offset, nullptr);
  if (code == nullptr) return std::nullopt;
  // JIT is only a speed-up: a pattern it cannot take still matches through the interpreter.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto holder = std::make_shared<Code>();
  holder->code = code;
  return PdfRegex(std::move(holder));
}

std::optional<std::pair<std::size_t, std::size_t>> PdfRegex::find_at(std::string_view text, std::size_t from) const {
  thread_local MatchData md;
  // The whole text is passed with a start offset, not a cut-off tail, so "^" and lookbehind still
  // judge by what comes before.
  const int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0, md.data,
                             match_context());
  // Zero is a success: the one-pair buffer has no room for groups, but the whole match is still
  // stored.
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  return std::make_pair(static_cast<std::size_t>(ov[0]), static_cast<std::size_t>(ov[1]));
}

bool PdfRegex::is_match(std::string_view text) const { return find_at(text, 0).has_value(); }

std::string PdfRegex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  // The end position is included so that an empty match there is found: replacing "x*" by "-" in
  // "ab" gives "-a-b-".
  while (from <= text.size()) {
    auto m = find_at(text, from);
    if (!m) break;
    auto [start, end] = *m;
    out.append(text.substr(copied, start - copied));
    out.append(replacement);
    copied = end;
    if (end == start) {
      // An empty match: step over one character so the walk always advances.
      if (end >= text.size()) break;
      std::size_t next = end;
      next_code_point(text, next);
      out.append(text.substr(end, next - end));
      copied = next;
      from = next;
    } else {
      from = end;
    }
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

std::string PdfRegex::remove_first(std::string_view text) const {
  auto m = find_at(text, 0);
  if (!m) return std::string(text);
  std::string out(text.substr(0, m->first));
  out.append(text.substr(m->second));
  return out;
}

// Letters and digits stay bare because a backslash can give them a special meaning, as in \d.
// Spaces and non-ASCII bytes also pass unchanged: "C++ (a)" becomes "C\+\+ \(a\)".
std::string escape_regex(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    // In PCRE2 a backslash before any non-alphanumeric ASCII character makes it literal.
    if (u < 0x80 && u > 0x20 && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace qlm::pdf_book
