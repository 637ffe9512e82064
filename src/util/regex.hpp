#pragma once
// Regular expressions (PCRE2), set up so that the studio's text patterns keep their meaning:
//   - subjects and patterns are UTF-8; \w \d \s \b and [[:classes:]] follow Unicode
//     properties (UTF | UCP); \p{L}, \p{Lu}, \p{N} work as usual;
//   - `$` matches only at the very end of the subject (never before a final line feed);
//   - `.` stops at a line feed only (LF newline convention), `(?s)` lets it cross;
//   - matching is leftmost-first, as in Perl; inline flags (?i) (?s) (?is) work.
//   Differences to keep in mind when copying such a pattern: write `\x{N}` where it says
//   `\u{N}`; an escaped literal must come from `regex_escape` (not from elsewhere).
//
// Every match runs under a match limit and a heap limit, so a pattern that would
// backtrack for ever on hostile input stops and reports "no (further) match": callers
// get a best reading, never a hang. A subject that is not valid UTF-8 never matches.
//
// Fixed patterns are compiled once per process, on first use, with a function-local
// static (thread-safe); a fixed pattern that fails to compile is a program bug and aborts:
//     static const Regex kTag = Regex::fixed("<[^>]+>");
// A pattern built at run time from outside text uses Regex::compile and handles the error.
// A compiled Regex is immutable and may be shared by any number of threads.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/error.hpp"

namespace qlm {

// One match: byte offsets into the subject it was found in.
struct RegexMatch {
  // groups[0] is the whole match; a group that took no part is std::nullopt.
  std::vector<std::optional<std::pair<size_t, size_t>>> groups;

  size_t start() const { return groups[0]->first; }
  size_t end() const { return groups[0]->second; }
  bool has(size_t group) const { return group < groups.size() && groups[group].has_value(); }
  // The text of a group; empty when the group took no part or does not exist.
  std::string_view str(std::string_view subject, size_t group = 0) const;
};

class Regex {
 public:
  // Compiles a pattern; a syntax error answers a Message error naming the fault and offset.
  static Result<Regex> compile(std::string_view pattern);
  // Compiles a pattern that is part of the program; aborts with the error if it is broken.
  static Regex fixed(std::string_view pattern);

  bool is_match(std::string_view subject) const;
  // The first match that starts at or after byte `start` (which must be a character
  // boundary); the text before `start` still counts for \b and look-behind.
  std::optional<RegexMatch> find(std::string_view subject, size_t start = 0) const;
  // Every non-overlapping match, left to right. After an empty match the search goes on
  // one character further, so it always ends.
  std::vector<RegexMatch> find_all(std::string_view subject) const;
  // Calls `fn` for each match, in order, until it answers false.
  void for_each_match(std::string_view subject, const std::function<bool(const RegexMatch&)>& fn) const;

  // Replaces every match by `replacement`, in which $1 or ${1} stands for a group ($0 the
  // whole match; a group that took no part gives nothing) and $$ for a dollar sign.
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // Replaces every match by what `fn` answers for it; text between matches is kept.
  std::string replace_all(std::string_view subject,
                          const std::function<std::string(std::string_view subject, const RegexMatch&)>& fn) const;

  // Number of capture groups (not counting group 0).
  size_t group_count() const;

  struct Code;

 private:
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

// A pattern that matches `text` literally (every ASCII character that is not a letter,
// digit or underscore is escaped; other characters stand for themselves).
std::string regex_escape(std::string_view text);

}  // namespace qlm
