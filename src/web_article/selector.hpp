#pragma once
// The small CSS-selector matcher the article extraction needs: a list of compound selectors
// separated by commas, each a type name or "*" followed by any number of attribute tests,
// [name] (present) or [name=value] (equal, value bare or in single or double quotes).
// Combinators, classes, ids and pseudo-classes are not part of it and fail to parse.
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"
#include "web_article/html_document.hpp"

namespace qlm::web_article {

class Selector {
 public:
  // Parses a selector list; a Message error names what could not be read.
  static Result<Selector> parse(std::string_view text);
  // A selector written into the program: one that does not parse is a program bug and aborts.
  static Selector fixed(std::string_view text);

  // True when the element matches any selector of the list (names compare exactly: the
  // document's names are lower case, so a selector's type name is lowered when parsed).
  bool matches(const HtmlDocument& doc, uint32_t element) const;
  // Every matching element, in document order.
  std::vector<uint32_t> select(const HtmlDocument& doc) const;

 private:
  struct AttributeTest {
    std::string name;
    bool has_value = false;
    std::string value;
  };
  struct Compound {
    std::string type;  // empty: any element
    std::vector<AttributeTest> attributes;
  };
  std::vector<Compound> list_;
};

}  // namespace qlm::web_article
