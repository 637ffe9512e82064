#include "web_article/html_document.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace qlm::web_article {
namespace {

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }
bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameSet = std::unordered_set<std::string, NameHash, std::equal_to<>>;

const NameSet& void_elements() {
  static const NameSet s = {"area",  "base", "basefont", "bgsound", "br",    "col",   "embed",
                            "frame", "hr",   "image",    "img",     "input", "keygen", "link",
                            "meta",  "param", "source",  "track",   "wbr"};
  return s;
}

// Elements whose content the tokenizer reads as text up to their own end tag.
const NameSet& raw_text_elements() {
  static const NameSet s = {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"};
  return s;
}

// The parser's "special" elements: an end tag of another element never closes them.
const NameSet& special_elements() {
  static const NameSet s = {
      "address", "applet",  "area",     "article",   "aside",  "base",     "basefont", "bgsound", "blockquote",
      "body",    "br",      "button",   "caption",   "center", "col",      "colgroup", "dd",      "details",
      "dir",     "div",     "dl",       "dt",        "embed",  "fieldset", "figcaption", "figure", "footer",
      "form",    "frame",   "frameset", "h1",        "h2",     "h3",       "h4",       "h5",      "h6",
      "head",    "header",  "hgroup",   "hr",        "html",   "iframe",   "img",      "input",   "keygen",
      "li",      "link",    "listing",  "main",      "marquee", "menu",    "meta",     "nav",     "noembed",
      "noframes", "noscript", "object", "ol",        "p",      "param",    "plaintext", "pre",    "script",
      "search",  "section", "select",   "source",    "style",  "summary",  "table",    "tbody",   "td",
      "template", "textarea", "tfoot",  "th",        "thead",  "title",    "tr",       "track",   "ul",
      "wbr",     "xmp",     "dialog"};
  return s;
}

// Elements that bound the search for an open element "in scope".
const NameSet& scope_markers() {
  static const NameSet s = {"applet", "caption", "table", "td", "th", "marquee", "object", "template", "button"};
  return s;
}

// Start tags that first close a p element still open in scope.
const NameSet& closes_paragraph() {
  static const NameSet s = {"address", "article", "aside",  "blockquote", "center", "details", "dialog", "dir",
                            "div",     "dl",      "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
                            "main",    "menu",    "nav",    "ol",         "p",      "search",  "section", "summary",
                            "ul",      "h1",      "h2",     "h3",         "h4",     "h5",      "h6",     "pre",
                            "listing", "form",    "li",     "dd",         "dt",     "table",   "xmp"};
  return s;
}

bool is_heading(std::string_view n) { return n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6'; }

struct Tag {
  std::string name;
  bool end_tag = false;
  bool self_closing = false;
  bool complete = true;   // false: the page ends inside it, and the tokenizer drops it
  size_t attributes = 0;  // as the tokenizer reads them, a repeated name counted again
  size_t start = 0;       // the "<"
  size_t stop = 0;        // one past the ">"
};

// Reads the tag whose "<" is at `pos` (a letter, or "/" and a letter, follows it).
Tag read_tag(std::string_view html, size_t pos) {
  Tag t;
  auto unfinished = [&t] {
    t.complete = false;
    return t;
  };
  t.start = pos;
  size_t i = pos + 1;
  if (html[i] == '/') {
    t.end_tag = true;
    ++i;
  }
  const size_t n = html.size();
  while (i < n && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>') t.name.push_back(lower_ascii(html[i++]));
  for (;;) {
    while (i < n && is_html_space(html[i])) ++i;
    if (i >= n) return unfinished();
    if (html[i] == '>') {
      t.stop = i + 1;
      return t;
    }
    if (html[i] == '/') {
      if (i + 1 < n && html[i + 1] == '>') {
        t.self_closing = true;
        t.stop = i + 2;
        return t;
      }
      ++i;
      continue;
    }
    // An attribute: its name (the first character may be anything), then maybe a value.
    ++t.attributes;
    ++i;
    while (i < n && !is_html_space(html[i]) && html[i] != '/' && html[i] != '>' && html[i] != '=') ++i;
    while (i < n && is_html_space(html[i])) ++i;
    if (i < n && html[i] == '=') {
      ++i;
      while (i < n && is_html_space(html[i])) ++i;
      if (i >= n) return unfinished();
      if (html[i] == '"' || html[i] == '\'') {
        const size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return unfinished();
        i = close + 1;
      } else {
        while (i < n && !is_html_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
}

// Where the text of a raw-text element ends: the "<" of its end tag, or the page's end.
size_t raw_text_end(std::string_view html, size_t from, std::string_view name) {
  for (size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    const size_t after = i + 2 + name.size();
    if (after > html.size()) break;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) same = lower_ascii(html[i + 2 + k]) == name[k];
    if (same && (after == html.size() || is_html_space(html[after]) || html[after] == '/' || html[after] == '>')) {
      return i;
    }
  }
  return html.size();
}

// The open elements as the parser will hold them, approximately: enough to follow how deep
// the page nests, with each decision taken in constant time (per-name position stacks), so
// the scan stays linear whatever the depth.
class OpenElements {
 public:
  struct Entry {
    std::string name;
    bool dropped = false;
    bool special = false;
    bool marker = false;
    bool foreign = false;
  };

  // Index of the nearest open element of that name, -1 when none.
  long nearest(std::string_view name) const {
    auto it = positions_.find(name);
    return it == positions_.end() || it->second.empty() ? -1 : static_cast<long>(it->second.back());
  }
  template <size_t N>
  long nearest_of(const std::array<std::string_view, N>& names) const {
    long best = -1;
    for (auto n : names) best = std::max(best, nearest(n));
    return best;
  }
  long nearest_special() const { return specials_.empty() ? -1 : static_cast<long>(specials_.back()); }
  long nearest_marker() const { return markers_.empty() ? -1 : static_cast<long>(markers_.back()); }
  bool in_foreign() const { return foreign_ > 0; }
  size_t kept() const { return kept_; }
  const Entry& top() const { return stack_.back(); }
  bool empty() const { return stack_.empty(); }

  void push(Entry e) {
    const auto index = static_cast<uint32_t>(stack_.size());
    positions_[e.name].push_back(index);
    if (e.special) specials_.push_back(index);
    if (e.marker) markers_.push_back(index);
    if (e.foreign) ++foreign_;
    if (!e.dropped) ++kept_;
    stack_.push_back(std::move(e));
  }

  // Pops every element from `index` up; answers whether the element at `index` was dropped.
  bool pop_to(long index) {
    bool dropped = false;
    while (static_cast<long>(stack_.size()) > index) {
      Entry& e = stack_.back();
      positions_.find(e.name)->second.pop_back();
      if (e.special) specials_.pop_back();
      if (e.marker) markers_.pop_back();
      if (e.foreign) --foreign_;
      if (!e.dropped) --kept_;
      dropped = e.dropped;
      stack_.pop_back();
    }
    return dropped;
  }

 private:
  std::vector<Entry> stack_;
  std::unordered_map<std::string, std::vector<uint32_t>, NameHash, std::equal_to<>> positions_;
  std::vector<uint32_t> specials_;
  std::vector<uint32_t> markers_;
  size_t foreign_ = 0;
  size_t kept_ = 0;
};

// Closes what a start tag closes implicitly (a new list item ends the open one, a block ends
// an open paragraph, ...), as far as it matters for the depth.
void close_implied(OpenElements& open, std::string_view name) {
  using std::array;
  using std::string_view;
  auto close_if_above = [&](long found, long boundary) {
    if (found >= 0 && found > boundary) open.pop_to(found);
  };
  if (closes_paragraph().contains(name)) close_if_above(open.nearest("p"), open.nearest_marker());
  if (name == "li") {
    close_if_above(open.nearest("li"), std::max(open.nearest_of(array<string_view, 3>{"ul", "ol", "menu"}),
                                                open.nearest_marker()));
  } else if (name == "dd" || name == "dt") {
    close_if_above(open.nearest_of(array<string_view, 2>{"dd", "dt"}),
                   std::max(open.nearest("dl"), open.nearest_marker()));
  } else if (name == "td" || name == "th") {
    close_if_above(open.nearest_of(array<string_view, 2>{"td", "th"}), open.nearest("table"));
  } else if (name == "tr") {
    close_if_above(open.nearest("tr"), open.nearest("table"));
  } else if (name == "tbody" || name == "thead" || name == "tfoot") {
    close_if_above(open.nearest_of(array<string_view, 3>{"tbody", "thead", "tfoot"}), open.nearest("table"));
  } else if (name == "option" || name == "optgroup") {
    close_if_above(name == "option" ? open.nearest("option")
                                    : open.nearest_of(array<string_view, 2>{"option", "optgroup"}),
                   std::max(open.nearest("select"), open.nearest_marker()));
  } else if (name == "a" || name == "nobr" || name == "button") {
    // These never nest in one another: the parser closes the open one first.
    close_if_above(open.nearest(name), name == "button" ? -1 : open.nearest_special());
  } else if (is_heading(name) && !open.empty() && is_heading(open.top().name)) {
    open.pop_to(open.nearest(open.top().name));
  }
}

// Where an end tag closes to: the nearest open element of its name when nothing stops the
// search on the way (a scope marker for the special elements, any special element for the
// others); -1 when the parser ignores it.
long end_tag_target(const OpenElements& open, std::string_view name) {
  const long found = open.nearest(name);
  if (found < 0) return -1;
  if (special_elements().contains(name)) {
    return scope_markers().contains(name) ? found : (found > open.nearest_marker() ? found : -1);
  }
  return found >= open.nearest_special() ? found : -1;
}

}  // namespace

namespace {

// What the scan met: start tags and the longest attribute list of any tag. With `bounds`
// it stops as soon as either goes past its limit.
struct Scan {
  std::optional<std::string> limited;
  size_t elements = 0;
  size_t most_attributes = 0;
};

Scan scan_page(std::string_view html, size_t max_depth, bool bounds) {
  Scan scan;
  OpenElements open;
  std::string out;
  size_t copied = 0;
  bool changed = false;
  // Leaves html[from, to) out of the page; a tag that breaks the text flow leaves a space,
  // so the words on either side stay apart.
  auto leave_out = [&](size_t from, size_t to, bool breaks_flow) {
    if (!changed) {
      out.reserve(html.size());
      changed = true;
    }
    out.append(html.substr(copied, from - copied));
    if (breaks_flow) out.push_back(' ');
    copied = to;
  };

  const size_t n = html.size();
  size_t i = 0;
  while (i < n) {
    const size_t lt = html.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    const char next = html[lt + 1];
    if (next == '!') {
      if (html.substr(lt, 4) == "<!--") {
        if (html.substr(lt + 4, 1) == ">") {
          i = lt + 5;
        } else if (html.substr(lt + 4, 2) == "->") {
          i = lt + 6;
        } else {
          const size_t close = html.find("-->", lt + 4);
          if (close == std::string_view::npos) break;
          i = close + 3;
        }
      } else {
        const size_t close = html.find('>', lt + 2);
        if (close == std::string_view::npos) break;
        i = close + 1;
      }
      continue;
    }
    if (next == '?' || (next == '/' && lt + 2 < n && !is_ascii_alpha(html[lt + 2]) && html[lt + 2] != '>')) {
      const size_t close = html.find('>', lt + 2);
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    if (!is_ascii_alpha(next) && !(next == '/' && lt + 2 < n && is_ascii_alpha(html[lt + 2]))) {
      i = lt + 1;
      continue;
    }
    const Tag read = read_tag(html, lt);
    const Tag* tag = &read;
    scan.most_attributes = std::max(scan.most_attributes, tag->attributes);
    if (!tag->end_tag) ++scan.elements;
    if (bounds && (scan.most_attributes > kMaxAttributes || scan.elements > kMaxElements)) return scan;
    if (!tag->complete) break;
    i = tag->stop;
    const std::string& name = tag->name;
    if (name == "html" || name == "head" || name == "body") continue;

    if (tag->end_tag) {
      const long target = end_tag_target(open, name);
      if (target >= 0 && open.pop_to(target)) leave_out(tag->start, tag->stop, special_elements().contains(name));
      continue;
    }
    if (name == "plaintext") break;  // everything after it is text
    if (raw_text_elements().contains(name)) {
      i = raw_text_end(html, i, name);
      continue;
    }
    if (void_elements().contains(name)) continue;
    if (tag->self_closing && open.in_foreign()) continue;

    close_implied(open, name);
    OpenElements::Entry e;
    e.name = name;
    e.special = special_elements().contains(name);
    e.marker = scope_markers().contains(name);
    e.foreign = name == "svg" || name == "math";
    e.dropped = open.kept() >= max_depth;
    if (e.dropped) leave_out(tag->start, tag->stop, e.special);
    open.push(std::move(e));
  }
  if (!changed) return scan;
  out.append(html.substr(copied));
  scan.limited = std::move(out);
  return scan;
}

}  // namespace

std::optional<std::string> limit_nesting(std::string_view html, size_t max_depth) {
  return scan_page(html, max_depth, false).limited;
}

Status check_page_bounds(std::string_view html) {
  const Scan scan = scan_page(html, kMaxTreeDepth, true);
  if (scan.most_attributes > kMaxAttributes) {
    return fail("That page cannot be read as an article: one of its elements carries more than " +
                std::to_string(kMaxAttributes) + " attributes.");
  }
  if (scan.elements > kMaxElements) {
    return fail("That page cannot be read as an article: it holds more than " + std::to_string(kMaxElements) +
                " elements.");
  }
  return {};
}

struct HtmlDocument::Parsed {
  std::string source;  // the text the parser read (its nodes point into it)
  GumboOutput* output = nullptr;
  ~Parsed() {
    if (output) gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

HtmlDocument::HtmlDocument(HtmlDocument&&) noexcept = default;
HtmlDocument& HtmlDocument::operator=(HtmlDocument&&) noexcept = default;
HtmlDocument::~HtmlDocument() = default;

namespace {

std::string element_name(const GumboElement& e) {
  if (e.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(e.tag);
  GumboStringPiece piece = e.original_tag;
  if (piece.length == 0) return {};
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data, piece.length);
  for (char& c : name) c = lower_ascii(c);
  return name;
}

}  // namespace

HtmlDocument HtmlDocument::parse(std::string_view html) {
  HtmlDocument doc;
  doc.parsed_ = std::make_unique<Parsed>();
  auto limited = limit_nesting(html, kMaxTreeDepth);
  doc.depth_limited_ = limited.has_value();
  doc.parsed_->source = limited ? std::move(*limited) : std::string(html);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // the error list is never read
  const std::string& src = doc.parsed_->source;
  doc.parsed_->output = gumbo_parse_with_options(&options, src.data(), src.size());

  // Preorder without recursion: a node's children are pushed in reverse so they come out
  // in document order.
  struct Pending {
    const GumboNode* node;
    uint32_t parent;
  };
  std::vector<Pending> stack{{doc.parsed_->output->document, 0}};
  auto& nodes = doc.nodes_;
  while (!stack.empty()) {
    const Pending p = stack.back();
    stack.pop_back();
    const auto index = static_cast<uint32_t>(nodes.size());
    HtmlNode n;
    n.parent = p.parent;
    n.end = index + 1;
    n.depth = index == 0 ? 0 : nodes[p.parent].depth + 1;
    n.source = p.node;
    const GumboVector* children = nullptr;
    switch (p.node->type) {
      case GUMBO_NODE_DOCUMENT:
        children = &p.node->v.document.children;
        break;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE:
        n.kind = HtmlNode::Kind::Element;
        n.name = element_name(p.node->v.element);
        children = &p.node->v.element.children;
        break;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA:
        n.kind = HtmlNode::Kind::Text;
        n.text = p.node->v.text.text;
        break;
      default:
        break;
    }
    nodes.push_back(std::move(n));
    if (children) {
      for (unsigned k = children->length; k > 0; --k) {
        stack.push_back({static_cast<const GumboNode*>(children->data[k - 1]), index});
      }
    }
  }
  // A subtree is contiguous in preorder: each node's end is the furthest end below it.
  for (size_t i = nodes.size(); i-- > 1;) {
    HtmlNode& parent = nodes[nodes[i].parent];
    parent.end = std::max(parent.end, nodes[i].end);
  }
  return doc;
}

std::optional<std::string_view> HtmlDocument::attribute(uint32_t element, std::string_view name) const {
  const HtmlNode& n = nodes_[element];
  if (n.kind != HtmlNode::Kind::Element) return std::nullopt;
  const auto* g = static_cast<const GumboNode*>(n.source);
  const GumboVector& attrs = g->v.element.attributes;
  for (unsigned k = 0; k < attrs.length; ++k) {
    const auto* a = static_cast<const GumboAttribute*>(attrs.data[k]);
    if (name == a->name) return std::string_view(a->value);
  }
  return std::nullopt;
}

}  // namespace qlm::web_article
