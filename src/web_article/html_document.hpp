#pragma once
// A web page as a document tree: HTML5 parsing (gumbo) into a flat array of nodes in
// document order, so every walk over it can be a loop instead of a recursion. Implied html,
// head and body elements exist; element and attribute names are lower case; text is UTF-8.
//
// Gumbo's tree building costs time proportional to the nesting depth for many start tags,
// so a page nested thousands of levels deep would take quadratic time. Before parsing, the
// page is read once by a light scanner that follows the nesting as the parser will see it
// and leaves out the start and end tags of elements that would lie deeper than
// kMaxTreeDepth; their text stays where it was, inside the deepest element kept.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace qlm::web_article {

// The deepest nesting of elements that reaches the parser.
inline constexpr size_t kMaxTreeDepth = 400;

// The most attributes one tag may carry: the parser checks each new attribute against all
// the earlier ones of its tag, so a tag with hundreds of thousands takes minutes.
inline constexpr size_t kMaxAttributes = 256;

// The most elements (start tags) a page may hold: each costs the parser and the node array
// some hundred bytes, so a page of nothing but tiny tags would take far more memory than
// any article needs.
inline constexpr size_t kMaxElements = 250000;

struct HtmlNode {
  enum class Kind : uint8_t { Element, Text, Other };
  Kind kind = Kind::Other;
  std::string name;        // elements: the lower-case tag name
  std::string_view text;   // text nodes: their decoded text
  uint32_t parent = 0;     // index of the parent element (the document node is index 0)
  uint32_t end = 0;        // one past the last node of this node's subtree
  uint32_t depth = 0;      // number of ancestor elements
  const void* source = nullptr;  // the parser's node, for attribute lookups
};

class HtmlDocument {
 public:
  // Parses the page (UTF-8; invalid bytes must already be replaced). Never fails: HTML5
  // parsing accepts any input.
  static HtmlDocument parse(std::string_view html);

  HtmlDocument(HtmlDocument&&) noexcept;
  HtmlDocument& operator=(HtmlDocument&&) noexcept;
  ~HtmlDocument();

  // Node 0 is the document; elements and text follow in document order. A node's children
  // start at index+1 and each next one at the previous one's `end`.
  const std::vector<HtmlNode>& nodes() const { return nodes_; }
  const HtmlNode& node(uint32_t i) const { return nodes_[i]; }
  size_t size() const { return nodes_.size(); }

  // The value of an element's attribute (name in lower case), or nullopt when it has none.
  std::optional<std::string_view> attribute(uint32_t element, std::string_view name) const;

  // True when the scanner had to leave tags out to keep the nesting within kMaxTreeDepth.
  bool depth_limited() const { return depth_limited_; }

 private:
  HtmlDocument() = default;
  struct Parsed;
  std::unique_ptr<Parsed> parsed_;
  std::vector<HtmlNode> nodes_;
  bool depth_limited_ = false;
};

// Refuses, before any parsing, a page with more than kMaxElements start tags or a tag with
// more than kMaxAttributes attributes (a Message naming which). Linear in the page's length.
Status check_page_bounds(std::string_view html);

// The page with the tags of elements nested deeper than `max_depth` left out (a left-out
// tag of an element that breaks the text flow becomes a space); nullopt when the page
// stays within the limit and is used unchanged. Linear in the page's length.
std::optional<std::string> limit_nesting(std::string_view html, size_t max_depth);

}  // namespace qlm::web_article
