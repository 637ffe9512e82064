#include "util/regex.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace qlm {

namespace {

// Generous for honest text (a few hundred thousand steps per match at most), small enough
// that a pathological pattern on hostile markup gives up within a fraction of a second.
constexpr uint32_t kMatchLimit = 20'000'000;
constexpr uint32_t kDepthLimit = 1'000'000;
constexpr uint32_t kHeapLimitKiB = 256 * 1024;
constexpr size_t kJitStackMax = 4 * 1024 * 1024;

// The match context holds the limits and this thread's JIT stack; contexts are not
// thread-safe to share, so each thread keeps one.
struct ThreadMatchContext {
  pcre2_match_context* ctx = nullptr;
  pcre2_jit_stack* jit_stack = nullptr;
  ThreadMatchContext() {
    ctx = pcre2_match_context_create(nullptr);
    pcre2_set_match_limit(ctx, kMatchLimit);
    pcre2_set_depth_limit(ctx, kDepthLimit);
    pcre2_set_heap_limit(ctx, kHeapLimitKiB);
    jit_stack = pcre2_jit_stack_create(32 * 1024, kJitStackMax, nullptr);
    if (jit_stack) pcre2_jit_stack_assign(ctx, nullptr, jit_stack);
  }
  ~ThreadMatchContext() {
    if (jit_stack) pcre2_jit_stack_free(jit_stack);
    pcre2_match_context_free(ctx);
  }
  ThreadMatchContext(const ThreadMatchContext&) = delete;
  ThreadMatchContext& operator=(const ThreadMatchContext&) = delete;
};

pcre2_match_context* thread_context() {
  thread_local ThreadMatchContext tc;
  return tc.ctx;
}

struct MatchData {
  pcre2_match_data* md;
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
};

size_t utf8_char_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

struct Regex::Code {
  pcre2_code* code = nullptr;
  uint32_t groups = 0;
  ~Code() { pcre2_code_free(code); }
};

std::string_view RegexMatch::str(std::string_view subject, size_t group) const {
  if (!has(group)) return {};
  const auto& g = *groups[group];
  return subject.substr(g.first, g.second - g.first);
}

Result<Regex> Regex::compile(std::string_view pattern) {
  int err = 0;
  PCRE2_SIZE offset = 0;
  pcre2_compile_context* cctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(cctx, PCRE2_NEWLINE_LF);
  pcre2_set_bsr(cctx, PCRE2_BSR_UNICODE);
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &err, &offset, cctx);
  pcre2_compile_context_free(cctx);
  if (!code) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(err, buf, sizeof buf);
    return fail("regex parse error at offset " + std::to_string(offset) + ": " +
                reinterpret_cast<const char*>(buf));
  }
  // JIT is an optimisation only: when it is unavailable the interpreter runs.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto c = std::make_shared<Code>();
  c->code = code;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &c->groups);
  return Regex(std::move(c));
}

Regex Regex::fixed(std::string_view pattern) {
  auto r = compile(pattern);
  if (!r) {
    std::fprintf(stderr, "fixed pattern does not compile: %.*s: %s\n", static_cast<int>(pattern.size()),
                 pattern.data(), r.error().what().c_str());
    std::abort();
  }
  return std::move(*r);
}

size_t Regex::group_count() const { return code_->groups; }

namespace {

// One pcre2_match call. Answers 1 for a match, 0 for none (including a limit reached or
// an invalid subject: both are "no match" for callers).
int run_match(const pcre2_code* code, std::string_view subject, size_t start, uint32_t options, pcre2_match_data* md) {
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, options, md,
                       thread_context());
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    // The interpreter keeps its backtracking on the heap under the heap limit instead.
    rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start,
                     options | PCRE2_NO_JIT, md, thread_context());
  }
  return rc >= 0 ? 1 : 0;
}

RegexMatch to_match(pcre2_match_data* md, uint32_t groups) {
  RegexMatch m;
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  uint32_t pairs = pcre2_get_ovector_count(md);
  m.groups.resize(groups + 1);
  for (uint32_t i = 0; i <= groups && i < pairs; ++i) {
    if (ov[2 * i] == PCRE2_UNSET) continue;
    m.groups[i] = std::make_pair(static_cast<size_t>(ov[2 * i]), static_cast<size_t>(ov[2 * i + 1]));
  }
  return m;
}

}  // namespace

std::optional<RegexMatch> Regex::find(std::string_view subject, size_t start) const {
  if (start > subject.size()) return std::nullopt;
  MatchData md(code_->code);
  if (!run_match(code_->code, subject, start, 0, md.md)) return std::nullopt;
  return to_match(md.md, code_->groups);
}

bool Regex::is_match(std::string_view subject) const { return find(subject).has_value(); }

void Regex::for_each_match(std::string_view subject, const std::function<bool(const RegexMatch&)>& fn) const {
  MatchData md(code_->code);
  size_t pos = 0;
  // The subject's UTF-8 is checked by the first call only: every later start offset is a
  // character boundary reached from a match end or by stepping over one whole character.
  uint32_t checked = 0;
  bool last_was_empty = false;
  while (pos <= subject.size()) {
    uint32_t opts = checked;
    if (last_was_empty) opts |= PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
    int ok = run_match(code_->code, subject, pos, opts, md.md);
    checked = PCRE2_NO_UTF_CHECK;
    if (!ok) {
      if (!last_was_empty) return;
      // No non-empty match here: step over one character and search normally again.
      if (pos >= subject.size()) return;
      pos += utf8_char_len(static_cast<unsigned char>(subject[pos]));
      last_was_empty = false;
      continue;
    }
    RegexMatch m = to_match(md.md, code_->groups);
    if (!fn(m)) return;
    last_was_empty = m.start() == m.end();
    pos = m.end();
  }
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  for_each_match(subject, [&](const RegexMatch& m) {
    out.push_back(m);
    return true;
  });
  return out;
}

std::string Regex::replace_all(
    std::string_view subject,
    const std::function<std::string(std::string_view subject, const RegexMatch&)>& fn) const {
  std::string out;
  size_t last = 0;
  bool any = false;
  for_each_match(subject, [&](const RegexMatch& m) {
    if (!any) {
      out.reserve(subject.size());
      any = true;
    }
    out.append(subject.substr(last, m.start() - last));
    out.append(fn(subject, m));
    last = m.end();
    return true;
  });
  if (!any) return std::string(subject);
  out.append(subject.substr(last));
  return out;
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  // Parse the template once: literal pieces and group references.
  struct Piece {
    std::string literal;
    int group = -1;
  };
  std::vector<Piece> pieces;
  std::string lit;
  for (size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c != '$' || i + 1 >= replacement.size()) {
      lit += c;
      continue;
    }
    char n = replacement[i + 1];
    if (n == '$') {
      lit += '$';
      ++i;
      continue;
    }
    size_t name_start = i + 1, name_end;
    bool braced = n == '{';
    if (braced) {
      name_start = i + 2;
      name_end = replacement.find('}', name_start);
      if (name_end == std::string_view::npos) {
        lit += c;
        continue;
      }
    } else {
      name_end = name_start;
      while (name_end < replacement.size() &&
             (std::isalnum(static_cast<unsigned char>(replacement[name_end])) || replacement[name_end] == '_'))
        ++name_end;
      if (name_end == name_start) {
        lit += c;
        continue;
      }
    }
    std::string_view name = replacement.substr(name_start, name_end - name_start);
    pieces.push_back({std::move(lit), -1});
    lit.clear();
    bool digits = !name.empty();
    int num = 0;
    for (char d : name) {
      if (d < '0' || d > '9' || num > 100000) {
        digits = false;
        break;
      }
      num = num * 10 + (d - '0');
    }
    // A name that is not a group number refers to nothing and gives the empty text.
    pieces.push_back({{}, digits ? num : -2});
    i = braced ? name_end : name_end - 1;
  }
  pieces.push_back({std::move(lit), -1});

  return replace_all(subject, [&](std::string_view s, const RegexMatch& m) {
    std::string r;
    for (const auto& p : pieces) {
      if (p.group >= 0)
        r.append(m.str(s, static_cast<size_t>(p.group)));
      else
        r.append(p.literal);
    }
    return r;
  });
}

std::string regex_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x80 && !std::isalnum(u) && c != '_') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace qlm
