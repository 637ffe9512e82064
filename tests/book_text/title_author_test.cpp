/*
 * Pins down, with tables of literal strings, which text is accepted as a person's name or a book
 * title and how several author names become one line.
 */
#include "book_text/title_author.hpp"

#include <gtest/gtest.h>

namespace qlm {
namespace {

TEST(TitleAuthor, PersonNames) {
  // Accepted names have two to four capitalised words, with a form of address counting as one:
  // "Mrs Jane" passes. Capitals beyond ASCII count too, as in "Émile".
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Jane Q Doe", true},
      {"Dr. Jane Doe", true},
      {"Mary-Ann O\u2019Neil", true},
      {"Prof Ada Byron King", true},
      {"Émile Zola", true},
      {"Plato", false},                           // one word
      {"final version", false},                   // lower-case start
      {"Ann Bea Cy Di Ed", false},                // five words
      {"A Memoir by Ann Lee", false},
      {"Jane Doe\n", false},                      // the end is the very end
      {"Mrs Jane", true},
      {"Ann Lee and Bo", false},                  // "and" is not capitalised
      {"Ann Lee ", false},                        // trailing space: the match is anchored
  };
  for (const auto& [name, ok] : cases) EXPECT_EQ(is_person_name(name), ok) << name;
}

TEST(TitleAuthor, UsableTitles) {
  // Case and outer spaces don't rescue a placeholder, and digits with spaces alone are no title.
  for (const char* bad : {"Untitled", "UNTITLED", "  untitled ", "ab", "chapter_one", "book.docx", "Layout.INDD", "",
                          "  ", "1984", "12 34"})
    EXPECT_FALSE(is_usable_title(bad)) << bad;
  // "Untitled" is refused only as the whole title, not as its first word.
  for (const char* good : {"Emma", "The Sea", "Untitled Stories", "Ça va", "  Caf\u00E9 "})
    EXPECT_TRUE(is_usable_title(good)) << good;
}

TEST(TitleAuthor, JoinsAuthorNames) {
  // No names gives nullopt, not an empty string.
  EXPECT_EQ(join_author_names({}), std::nullopt);
  EXPECT_EQ(join_author_names({"Ann Lee"}), "Ann Lee");
  EXPECT_EQ(join_author_names({"Ann Lee", "Bo Chan"}), "Ann Lee and Bo Chan");
  EXPECT_EQ(join_author_names({"A", "B", "C"}), "A, B and C");
}

}  // namespace
}  // namespace qlm
