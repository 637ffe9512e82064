#pragma once
// Article text blocks: an element of a page turned into its ordered headings and
// paragraphs, leaving out scripts, navigation, forms, figures, code blocks and page
// furniture (share bars, sidebars, cookie notices, bylines, captions); and the same walk,
// counted, as the measure of how much real paragraph text an element holds.
//
// Every walk here is a loop over the document's flat node array, never a recursion, so
// the depth of a page cannot exhaust the stack; the paragraph word counts of nested
// elements are kept, so counting every candidate of a page costs about one walk.
#include <cstdint>
#include <string>
#include <vector>

#include "web_article/html_document.hpp"

namespace qlm::web_article {

struct TextBlock {
  enum class Kind { Heading, Paragraph };
  Kind kind = Kind::Paragraph;
  std::string text;  // white space collapsed, never empty
  bool operator==(const TextBlock&) const = default;
};

// Element names read as part of the surrounding text.
bool is_inline_name(std::string_view name);

// Ends the loose paragraph in `buffer`: a Paragraph block when it holds 4 words or more;
// the buffer is emptied either way.
void flush_paragraph(std::string& buffer, std::vector<TextBlock>& blocks);

// True when the element's own attributes mark it as page furniture: hidden, aria-hidden
// "true", a landmark role, or a class or id word of the boilerplate list (words that mark
// article text, such as "entry-content", win over it).
bool is_boilerplate_element(const HtmlDocument& doc, uint32_t element);

// Reads the blocks of one document. Keeps per-element answers (skip tests, word counts),
// so one reader serves every question asked about its document; not for use by two
// threads at once.
class BlockReader {
 public:
  explicit BlockReader(const HtmlDocument& doc);

  // Appends the blocks of the element's content in document order; the element itself is
  // not tested for skipping, its children are.
  void collect_element_text(uint32_t element, std::vector<TextBlock>& blocks);
  // Appends the element's descendant text (skipped elements left out, a br as a space,
  // nothing added between neighbouring elements).
  void gather_text(uint32_t element, std::string& buffer);
  // gather_text's words joined by single spaces.
  std::string element_text(uint32_t element);
  // A skipped name (scripts, navigation, forms, figures, ...) or boilerplate.
  bool is_skipped_element(uint32_t element);
  // The words of the element's Paragraph blocks of 12 words or more.
  size_t paragraph_word_count(uint32_t element);

 private:
  enum class Child { Ignore, Text, Break, Inline, Block, Container };
  Child classify(uint32_t child);
  bool is_mostly_links(uint32_t li, const std::string& text);
  // The block a p, li, dd, dt or heading element gives, if any.
  std::optional<TextBlock> block_of(uint32_t element);
  size_t own_level_words(uint32_t element);

  const HtmlDocument& doc_;
  std::vector<int8_t> skipped_;       // -1 unknown
  std::vector<bool> block_below_;     // a block-level element or br somewhere below
  std::vector<int64_t> word_counts_;  // -1 unknown
};

}  // namespace qlm::web_article
