/*
 * Checks which strings pass as a person's name or a usable title, and how author names join into
 * one string.
 */
#include "pdf_book/title_rules.hpp"

#include <gtest/gtest.h>

namespace qlm::pdf_book {
namespace {

TEST(TitleRules, PersonNamesUsableTitlesAndJoinedAuthors) {
  for (const char* name : {"Jane Q Doe", "Dr. Jane Doe", "Mary-Ann O\u2019Neil", "Prof Ada Byron King", "\u00C9mile Zola"}) {
    EXPECT_TRUE(is_person_name(name)) << name;
  }
  // Case and spacing count: a lower-case word among the names or a space at the end is enough to
  // refuse.
  for (const char* name : {"Plato", "final version", "One Two Three Four Five", "Ann Lee and Bo", "Ann Lee "}) {
    EXPECT_FALSE(is_person_name(name)) << name;
  }
  for (const char* title : {"Emma", "The Sea", "  Caf\u00E9 "}) EXPECT_TRUE(is_usable_title(title)) << title;
  // The placeholder is matched in either case, and text without a letter, such as "12 34", is no
  // title.
  for (const char* title : {"Untitled", "UNTITLED", "ab", "chapter_one", "book.docx", "Layout.INDD", "  ", "12 34"}) {
    EXPECT_FALSE(is_usable_title(title)) << title;
  }
  EXPECT_EQ(join_author_names({}), std::nullopt);
  EXPECT_EQ(join_author_names({"Ann Lee"}), "Ann Lee");
  EXPECT_EQ(join_author_names({"Ann Lee", "Bo Chan"}), "Ann Lee and Bo Chan");
  EXPECT_EQ(join_author_names({"A", "B", "C"}), "A, B and C");
}

}  // namespace
}  // namespace qlm::pdf_book
