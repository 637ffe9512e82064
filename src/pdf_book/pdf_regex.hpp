#pragma once
// A small PCRE2 wrapper for the PDF reader's patterns, written in the pattern dialect the rest
// of the program uses: UTF-8 with Unicode classes (\w \s \d \b), "$" at the end of the text
// only, "." never matching a line feed, and a bounded match effort.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qlm::pdf_book {

class PdfRegex {
 public:
  // Compiles the pattern; nullopt when PCRE2 refuses it (a fixed pattern never is).
  static std::optional<PdfRegex> compile(std::string_view pattern);

  // True when the pattern matches anywhere in the text (a failed or aborted match is false).
  bool is_match(std::string_view text) const;
  // Every non-overlapping match replaced by `replacement`, taken literally.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // The text with its first match removed (unchanged when nothing matches).
  std::string remove_first(std::string_view text) const;

 private:
  struct Code;
  explicit PdfRegex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  // Finds the next match at or after `from`; answers its [start, end) or nullopt.
  std::optional<std::pair<std::size_t, std::size_t>> find_at(std::string_view text, std::size_t from) const;
  std::shared_ptr<const Code> code_;
};

// The text with every ASCII punctuation character escaped, so it matches itself literally.
std::string escape_regex(std::string_view text);

}  // namespace qlm::pdf_book
