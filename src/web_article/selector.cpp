/*
 * Reads a comma-separated selector list with one forward cursor and tests document nodes against
 * the result. Parsing turns each part into a Compound and stops at the first thing it cannot read,
 * reporting the cursor's offset. A node matches as soon as one Compound has its type and all its
 * attribute tests satisfied, and selection simply runs that test over the node array by index.
 */
#include "web_article/selector.hpp"

#include <cstdio>
#include <cstdlib>

namespace qlm::web_article {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
// Bytes from 0x80 up count, so multi-byte UTF-8 names are taken whole; the cast is needed because
// plain char may be signed.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// A cursor over the caller's text, which it does not own. `at` is false at the end, so the parser
// can test for a character without a bounds check of its own.
struct Reader {
  std::string_view s;
  size_t i = 0;
  void skip_space() {
    while (i < s.size() && is_space(s[i])) ++i;
  }
  bool at(char c) const { return i < s.size() && s[i] == c; }
  // May return an empty string without moving; the caller decides whether that is an error.
  std::string name() {
    const size_t start = i;
    while (i < s.size() && is_name_char(s[i])) ++i;
    return std::string(s.substr(start, i - start));
  }
};

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

Result<Selector> Selector::parse(std::string_view text) {
  Selector sel;
  Reader r{text};
  // Captures the reader by reference, so the offset is where the cursor stands at the failure; for
  // an unclosed quote that is the opening quote.
  auto refuse = [&](const std::string& what) {
    return fail("selector " + std::string(text) + ": " + what + " at offset " + std::to_string(r.i));
  };
  for (;;) {
    r.skip_space();
    Compound c;
    // "*" leaves the type empty just as a bare [name] does, so this flag is what tells "*" from no
    // selector at all.
    const bool any = r.at('*');
    if (any) {
      ++r.i;
    } else {
      c.type = lower(r.name());
    }
    while (r.at('[')) {
      ++r.i;
      r.skip_space();
      AttributeTest t;
      t.name = lower(r.name());
      if (t.name.empty()) return refuse("an attribute name is missing");
      r.skip_space();
      if (r.at('=')) {
        ++r.i;
        r.skip_space();
        t.has_value = true;
        if (r.at('\'') || r.at('"')) {
          const char q = r.s[r.i];
          // There are no escapes: the value runs to the next quote of the same kind, may hold the
          // other kind, and may be empty, unlike a bare value.
          const size_t close = r.s.find(q, r.i + 1);
          if (close == std::string_view::npos) return refuse("a quoted value is not closed");
          t.value = std::string(r.s.substr(r.i + 1, close - r.i - 1));
          r.i = close + 1;
        } else {
          const size_t start = r.i;
          while (r.i < r.s.size() && is_name_char(r.s[r.i])) ++r.i;
          t.value = std::string(r.s.substr(start, r.i - start));
          if (t.value.empty()) return refuse("a value is missing");
        }
        r.skip_space();
      }
      if (!r.at(']')) return refuse("\"]\" expected");
      ++r.i;
      c.attributes.push_back(std::move(t));
    }
    // Catches empty text and stray commas: "h1," comes round again after the comma and finds
    // nothing.
    if (!any && c.type.empty() && c.attributes.empty()) return refuse("a selector is missing");
    sel.list_.push_back(std::move(c));
    r.skip_space();
    if (r.i == r.s.size()) return sel;
    // "div p" ends here: the space is skipped and "p" is not a comma.
    if (!r.at(',')) return refuse("unsupported syntax");
    ++r.i;
  }
}

Selector Selector::fixed(std::string_view text) {
  auto s = parse(text);
  if (!s) {
    std::fprintf(stderr, "%s\n", s.error().what().c_str());
    std::abort();
  }
  return std::move(*s);
}

bool Selector::matches(const HtmlDocument& doc, uint32_t element) const {
  const HtmlNode& n = doc.node(element);
  if (n.kind != HtmlNode::Kind::Element) return false;
  for (const Compound& c : list_) {
    if (!c.type.empty() && c.type != n.name) continue;
    bool all = true;
    for (const AttributeTest& t : c.attributes) {
      auto v = doc.attribute(element, t.name);
      // A test without a value needs only presence, so [name] accepts an empty attribute; values
      // compare exactly, case included.
      if (!v || (t.has_value && *v != t.value)) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
  return false;
}

std::vector<uint32_t> Selector::select(const HtmlDocument& doc) const {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < doc.size(); ++i) {
    if (matches(doc, i)) out.push_back(i);
  }
  return out;
}

}  // namespace qlm::web_article
