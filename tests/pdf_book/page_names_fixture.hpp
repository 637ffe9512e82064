#pragma once
// Page numbers as words, for pages whose text must differ from one page to the next.
#include <string>
#include <vector>

namespace qlm::pdf_book::fixtures {

inline const std::vector<std::string> kNames = {"one",     "two",     "three",    "four",     "five",     "six",
                                                "seven",   "eight",   "nine",     "ten",      "eleven",   "twelve",
                                                "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen"};

}  // namespace qlm::pdf_book::fixtures
