/*
 * Sorts each child of an element into ignored, text, line break, inline, block or container, and
 * builds headings and paragraphs from that. Loose text and inline content gather in a buffer that
 * is flushed whenever a block, a container or a double line break interrupts it. The word count
 * applies the same sorting without keeping the blocks, so the two walks must change together. Skip
 * answers and counts are cached by node index, which ties a reader to one unchanged document.
 */
#include "web_article/text_blocks.hpp"

#include <algorithm>
#include <array>

#include "util/unicode_text.hpp"

namespace qlm::web_article {
namespace {

// Being listed is not enough to be read inline: an element with a block-level element or br below
// it is treated as a container instead.
constexpr std::array<std::string_view, 25> kInlineElements = {
    "a",    "b",    "i",     "em",  "strong", "span", "font", "small", "big", "sup", "sub", "abbr", "cite",
    "q",    "mark", "u",     "s",   "del",    "ins",  "time", "kbd",   "var", "label", "tt", "wbr"};

// Names that stop an enclosing inline element from being read as running text. This is wider than
// is_block_element: a div or table counts here, yet is itself read as a container.
constexpr std::array<std::string_view, 15> kBlockLevel = {"p",  "li", "dd", "dt",  "h1",    "h2",        "h3", "h4",
                                                           "h5", "h6", "ul", "ol", "div", "table", "blockquote"};

constexpr std::array<std::string_view, 23> kSkippedElements = {
    "svg",    "nav",   "pre",    "form",   "menu",   "style",  "aside",    "video",  "audio",  "script",  "canvas",
    "iframe", "header", "footer", "button", "select", "figure", "dialog",  "picture", "noscript", "template",
    "textarea", "figcaption"};

// Compared with "_"-separated pieces of class and id words, not searched for as plain substrings;
// a "-" at the end of an entry is dropped before comparing.
constexpr std::array<std::string_view, 38> kBoilerplateWords = {
    "comment", "share",   "sharing",  "social",   "related",    "newsletter", "subscribe",         "signup",
    "promo",   "advert",  "sponsor",  "sidebar",  "footer",     "breadcrumb", "byline",            "author-bio",
    "authorbio", "bio-",  "cookie",   "consent",  "popup",      "modal",      "toc",               "table-of-contents",
    "tags",    "meta",    "pagination", "nav",    "menu",       "banner",     "cta",               "paywall",
    "skip-link", "screen-reader", "sr-only", "visually-hidden", "caption", "credit"};

constexpr std::array<std::string_view, 4> kLandmarkRoles = {"banner", "navigation", "contentinfo", "complementary"};

// Except for "article", which also counts as a prefix, these must equal a whole class or id word.
constexpr std::array<std::string_view, 6> kArticleWords = {"post", "entry", "story", "prose", "markup", "article"};

template <size_t N>
bool one_of(std::string_view s, const std::array<std::string_view, N>& set) {
  return std::find(set.begin(), set.end(), s) != set.end();
}

bool is_heading_name(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }
bool is_block_element(std::string_view n) { return n == "p" || n == "li" || n == "dd" || n == "dt" || is_heading_name(n); }

// Each boilerplate word without a "-" at its end.
std::string_view boilerplate_word(size_t i) {
  std::string_view w = kBoilerplateWords[i];
  while (!w.empty() && w.back() == '-') w.remove_suffix(1);
  return w;
}

// The word must be the whole piece, or stand at its start or end set off by "-": "share-button"
// and "main-nav" match, "shared" does not.
bool piece_is_boilerplate(std::string_view piece) {
  for (size_t k = 0; k < kBoilerplateWords.size(); ++k) {
    const std::string_view word = boilerplate_word(k);
    std::string_view p = piece;
    // Drops one plural "s", so "comments" meets "comment"; a piece that already equals the word
    // keeps it, or "tags" would miss its own entry.
    if (p.ends_with('s') && p != word) p.remove_suffix(1);
    if (p == word) return true;
    if (p.size() > word.size() && p.starts_with(word) && p[word.size()] == '-') return true;
    // The size test comes first because the index of the "-" would wrap below zero for a piece no
    // longer than the word.
    if (p.size() > word.size() && p.ends_with(word) && p[p.size() - word.size() - 1] == '-') return true;
  }
  return false;
}

}  // namespace

bool is_inline_name(std::string_view name) { return one_of(name, kInlineElements); }

void flush_paragraph(std::string& buffer, std::vector<TextBlock>& blocks) {
  auto words = split_whitespace(buffer);
  // The minimum applies to loose text only: a stray "Read more" is dropped here, while the same
  // words in a p element become a block through block_of.
  if (words.size() >= 4) blocks.push_back({TextBlock::Kind::Paragraph, collapse_whitespace(buffer)});
  buffer.clear();
}

// The tests run in order of strength: hidden, aria-hidden and role decide before any class or id
// word is looked at, so article words cannot override them.
bool is_boilerplate_element(const HtmlDocument& doc, uint32_t element) {
  if (doc.attribute(element, "hidden")) return true;
  if (doc.attribute(element, "aria-hidden") == std::optional<std::string_view>("true")) return true;
  if (auto role = doc.attribute(element, "role"); role && one_of(*role, kLandmarkRoles)) return true;
  std::string class_id(doc.attribute(element, "class").value_or(""));
  // The space keeps the last class and the id from fusing into one word.
  class_id += ' ';
  class_id += doc.attribute(element, "id").value_or("");
  class_id = ascii_lower(class_id);
  // All words are checked for article marks before any is checked for boilerplate, so one such
  // word clears the whole element: "sidebar post" and "sidebar-content" are both kept.
  for (std::string_view word : split_whitespace(class_id)) {
    if (one_of(word, kArticleWords) || word.find("content") != std::string_view::npos || word.ends_with("-body") ||
        word.ends_with("_body") || word.starts_with("article")) {
      return false;
    }
  }
  for (std::string_view word : split_whitespace(class_id)) {
    size_t start = 0;
    // "site__nav" gives "site", an empty piece and "nav". The last piece ends at the word's size,
    // and the step past it ends the loop.
    while (start <= word.size()) {
      const size_t cut = std::min(word.find('_', start), word.size());
      const std::string_view piece = word.substr(start, cut - start);
      if (!piece.empty() && piece_is_boilerplate(piece)) return true;
      start = cut + 1;
    }
  }
  return false;
}

// Keeps a reference to the document, which must outlive the reader. Skip answers and counts start
// unknown and are filled on demand; only block_below_ is computed here.
BlockReader::BlockReader(const HtmlDocument& doc)
    : doc_(doc), skipped_(doc.size(), -1), block_below_(doc.size(), false), word_counts_(doc.size(), -1) {
  // Children follow their parent in the array, so one backward pass settles every subtree.
  for (size_t i = doc.size(); i-- > 1;) {
    const HtmlNode& n = doc.node(static_cast<uint32_t>(i));
    if (n.kind != HtmlNode::Kind::Element) continue;
    // The flag climbs one parent at a time: for a span holding a br inside an a, the br marks the
    // span, and the span then marks the a.
    if (block_below_[i] || n.name == "br" || one_of(n.name, kBlockLevel)) block_below_[n.parent] = true;
  }
}

// Tests an element at most once and remembers the answer as 0 or 1; the name is tried first, which
// spares the attribute lookups when it already decides.
bool BlockReader::is_skipped_element(uint32_t element) {
  int8_t& known = skipped_[element];
  if (known < 0) {
    known = one_of(doc_.node(element).name, kSkippedElements) || is_boilerplate_element(doc_, element) ? 1 : 0;
  }
  return known == 1;
}

// The order of the tests matters: skipping comes before everything an element could otherwise be,
// and an inline name with a block below falls through to Container so that its inner paragraphs
// stay separate. A block element is not checked for blocks below, so an li with a nested list is
// read as one block.
BlockReader::Child BlockReader::classify(uint32_t child) {
  const HtmlNode& n = doc_.node(child);
  if (n.kind == HtmlNode::Kind::Text) return Child::Text;
  if (n.kind != HtmlNode::Kind::Element || is_skipped_element(child)) return Child::Ignore;
  if (n.name == "br") return Child::Break;
  if (is_inline_name(n.name) && !block_below_[child]) return Child::Inline;
  if (is_block_element(n.name)) return Child::Block;
  return Child::Container;
}

// Steps into kept elements by moving one node on and jumps over skipped ones by their `end`. The
// starting element is not tested, and text already in the buffer stays.
void BlockReader::gather_text(uint32_t element, std::string& buffer) {
  const uint32_t end = doc_.node(element).end;
  for (uint32_t i = element + 1; i < end;) {
    const HtmlNode& n = doc_.node(i);
    if (n.kind == HtmlNode::Kind::Text) {
      buffer += n.text;
    } else if (n.kind == HtmlNode::Kind::Element) {
      if (is_skipped_element(i)) {
        i = n.end;
        continue;
      }
      if (n.name == "br") buffer += ' ';
    }
    ++i;
  }
}

std::string BlockReader::element_text(uint32_t element) {
  std::string buffer;
  gather_text(element, buffer);
  return collapse_whitespace(buffer);
}

// True when link text makes up at least 80 percent of the item's bytes, in whole numbers: 32 link
// bytes of 40 give 320 >= 320. An empty text would also pass, but block_of returns before asking.
bool BlockReader::is_mostly_links(uint32_t li, const std::string& text) {
  size_t link_bytes = 0;
  const uint32_t end = doc_.node(li).end;
  for (uint32_t i = li + 1; i < end; ++i) {
    const HtmlNode& n = doc_.node(i);
    if (n.kind == HtmlNode::Kind::Element && n.name == "a") link_bytes += element_text(i).size();
  }
  return link_bytes * 10 >= text.size() * 8;
}

// Gives nothing for an element without text or for a list item that is mostly links, which keeps
// link lists out of the article. Headings and paragraphs made of links are kept.
std::optional<TextBlock> BlockReader::block_of(uint32_t element) {
  std::string text = element_text(element);
  if (text.empty()) return std::nullopt;
  const std::string& name = doc_.node(element).name;
  if (is_heading_name(name)) return TextBlock{TextBlock::Kind::Heading, std::move(text)};
  if (name == "li" && is_mostly_links(element, text)) return std::nullopt;
  return TextBlock{TextBlock::Kind::Paragraph, std::move(text)};
}

// Walks containers with an explicit stack. Loose text is flushed before a block or a nested
// container is read, which keeps the output in document order.
void BlockReader::collect_element_text(uint32_t element, std::vector<TextBlock>& blocks) {
  // One frame per container being read; each has its own loose-text buffer and line-break
  // flag, as a nested reading starts afresh.
  struct Frame {
    uint32_t element;
    // Index of the next child to read; reaching the element's `end` means the container is
    // finished.
    uint32_t next;
    std::string buffer;
    bool after_break = false;
  };
  std::vector<Frame> frames;
  frames.push_back({element, element + 1, {}, false});
  while (!frames.empty()) {
    Frame& f = frames.back();
    if (f.next >= doc_.node(f.element).end) {
      flush_paragraph(f.buffer, blocks);
      frames.pop_back();
      continue;
    }
    const uint32_t child = f.next;
    // Moved on before the child is handled, so that this frame resumes after the child once a
    // nested container's frame is popped.
    f.next = doc_.node(child).end;
    switch (classify(child)) {
      case Child::Ignore:
        break;
      case Child::Text: {
        const std::string_view text = doc_.node(child).text;
        f.buffer += text;
        // White space between two br elements must not clear the flag, or a break followed by a
        // newline in the source would never pair with the next one.
        if (!is_blank(text)) f.after_break = false;
        break;
      }
      case Child::Break:
        // Two line breaks with only white space between them end a paragraph.
        if (f.after_break) {
          flush_paragraph(f.buffer, blocks);
        } else {
          f.buffer += ' ';
        }
        // Stays set after a flush; a third br in a row then flushes an empty buffer, which adds
        // nothing.
        f.after_break = true;
        break;
      case Child::Inline:
        gather_text(child, f.buffer);
        f.after_break = false;
        break;
      case Child::Block:
        flush_paragraph(f.buffer, blocks);
        f.after_break = false;
        if (auto b = block_of(child)) blocks.push_back(std::move(*b));
        break;
      case Child::Container:
        flush_paragraph(f.buffer, blocks);
        f.after_break = false;
        frames.push_back({child, child + 1, {}, false});  // `f` is not used after this
        break;
    }
  }
}

// Repeats the sorting of collect_element_text for one level, so the counted paragraphs are the
// ones that walk would produce. A container still ends the loose paragraph before it but is not
// entered.
size_t BlockReader::own_level_words(uint32_t element) {
  // The blocks this element makes itself; its containers' counts are added by the caller.
  std::vector<TextBlock> blocks;
  std::string buffer;
  bool after_break = false;
  const uint32_t end = doc_.node(element).end;
  for (uint32_t child = element + 1; child < end; child = doc_.node(child).end) {
    switch (classify(child)) {
      case Child::Ignore:
        break;
      case Child::Text:
        buffer += doc_.node(child).text;
        if (!is_blank(doc_.node(child).text)) after_break = false;
        break;
      case Child::Break:
        if (after_break) {
          flush_paragraph(buffer, blocks);
        } else {
          buffer += ' ';
        }
        after_break = true;
        break;
      case Child::Inline:
        gather_text(child, buffer);
        after_break = false;
        break;
      case Child::Block:
        flush_paragraph(buffer, blocks);
        after_break = false;
        if (auto b = block_of(child)) blocks.push_back(std::move(*b));
        break;
      case Child::Container:
        flush_paragraph(buffer, blocks);
        after_break = false;
        break;
    }
  }
  flush_paragraph(buffer, blocks);
  size_t words = 0;
  for (const auto& b : blocks) {
    if (b.kind != TextBlock::Kind::Paragraph) continue;
    const size_t n = split_whitespace(b.text).size();
    // Short blocks add nothing rather than a little: paragraphs of 11 and 30 words count as 30.
    // Loose text has already passed the 4-word minimum of flush_paragraph.
    if (n >= 12) words += n;
  }
  return words;
}

// An element's count is its own level plus the counts of its containers: a div with a 20-word p
// and a section holding a 30-word p gives 50. The section's 30 is stored too, so asking about it
// later costs only a lookup. The element itself is not tested for skipping.
size_t BlockReader::paragraph_word_count(uint32_t element) {
  if (word_counts_[element] >= 0) return static_cast<size_t>(word_counts_[element]);
  // The containers read below this element whose counts are not known yet, parents before
  // children; counted in reverse, every container's children are known when it is reached.
  std::vector<uint32_t> order;
  std::vector<uint32_t> pending{element};
  while (!pending.empty()) {
    const uint32_t e = pending.back();
    pending.pop_back();
    order.push_back(e);
    const uint32_t end = doc_.node(e).end;
    for (uint32_t c = e + 1; c < end; c = doc_.node(c).end) {
      // A container whose count is already known is not entered again; its stored value is added
      // in the second loop.
      if (word_counts_[c] < 0 && classify(c) == Child::Container) pending.push_back(c);
    }
  }
  for (size_t k = order.size(); k-- > 0;) {
    const uint32_t e = order[k];
    size_t words = own_level_words(e);
    const uint32_t end = doc_.node(e).end;
    for (uint32_t c = e + 1; c < end; c = doc_.node(c).end) {
      // The stored count cannot be -1 here: it was known beforehand, or the container stands later
      // in `order` and has just been counted.
      if (classify(c) == Child::Container) words += static_cast<size_t>(word_counts_[c]);
    }
    word_counts_[e] = static_cast<int64_t>(words);
  }
  return static_cast<size_t>(word_counts_[element]);
}

}  // namespace qlm::web_article
