/*
 * Pins down the two passes that turn Markdown into readable text. The inline pass drops emphasis,
 * links, images and note marks inside running text; the block pass handles line syntax such as
 * headings, quotes, bullets and definitions and leaves note marks in the text for the other. Whole
 * output strings are compared, so a changed space or blank line fails too. Fences tie the passes
 * together: the block pass keeps the fence lines, and the inline pass removes them while leaving
 * the code between them as written.
 */
#include "manuscript/markdown_text.hpp"

#include <gtest/gtest.h>

namespace qlm::manuscript {
namespace {

TEST(MarkdownText, InlineSyntaxIsNotText) {
  struct Case {
    std::string markdown, text;
  };
  // A star between spaces and an underscore inside a word are text, so "5 * 3 * 2" and
  // snake_case_name come back unchanged. A removed image takes one neighbouring space with it:
  // "Before ![a picture](img.png) after." ends with one space between the words, not two.
  const std::vector<Case> cases = {
      {"She knew *exactly* where **Hale** kept the ***key***.", "She knew exactly where Hale kept the key."},
      {"It was _very_ late and __dark__ ~~again~~.", "It was very late and dark again."},
      {"The reef was charted.[^1] So was the cove[^note].", "The reef was charted. So was the cove."},
      {"See [the harbour map](https://example.org/map.png \"Map\") first.", "See the harbour map first."},
      {"Ask [the keeper][keeper] at the gate.", "Ask the keeper at the gate."},
      {"![a picture](img.png)", ""},
      {"Before ![a picture](img.png) after.", "Before after."},
      {"[![badge](b.svg)](https://example.org) Text.", "Text."},
      {"Type `make_all *now*` to build.", "Type make_all *now* to build."},
      {"5 * 3 * 2 is thirty; snake_case_name stays; 2 * x.", "5 * 3 * 2 is thirty; snake_case_name stays; 2 * x."},
      {"An escaped \\*star\\* and \\[bracket\\].", "An escaped *star* and [bracket]."},
      {"\\# Not a heading", "\\# Not a heading"},
      {"## *The* Count", "## The Count"},
      {"* * *", "* * *"},
      {"No markup here at all.", "No markup here at all."},
      // A paragraph's syntax may go on over its line breaks; a line of markup alone goes.
      {"It [speeds up\nrecompilation](https://example.org/perf.html) by *caching\nprevious* builds.",
       "It speeds up\nrecompilation by caching\nprevious builds."},
      {"[![Build](https://example.org/b.svg)](https://example.org/ci)\nCcache is a cache.", "Ccache is a cache."},
      {"Two spaces break the line  \nhere.", "Two spaces break the line  \nhere."},
  };
  for (const auto& c : cases) EXPECT_EQ(markdown_inline_to_text(c.markdown), c.text) << c.markdown;
}

TEST(MarkdownText, BlockSyntaxIsNotText) {
  const std::string markdown =
      "The Book\n"
      "========\n"
      "\n"
      "# The Count #\n"
      "\n"
      "> A quoted line\n"
      "> > nested\n"
      "\n"
      "- first\n"
      "* second\n"
      "+ third\n"
      "1. numbered stays\n"
      "\n"
      "***\n"
      "\n"
      "Text with a note.[^1]\n"
      "\n"
      "[^1]: The note itself,\n"
      "    carried on here.\n"
      "\n"
      "[keeper]: https://example.org/keeper\n"
      "After the notes.\n";
  // The note with its indented second line and the link definition vanish, but the blank line
  // between them stays, which gives two blank lines before "After the notes."
  const std::string blocks =
      "# The Book\n"
      "\n"
      "# The Count\n"
      "\n"
      "A quoted line\n"
      "nested\n"
      "\n"
      "\u2022 first\n"
      "\u2022 second\n"
      "\u2022 third\n"
      "1. numbered stays\n"
      "\n"
      "***\n"
      "\n"
      "Text with a note.[^1]\n"
      "\n"
      "\n"
      "After the notes.\n";
  EXPECT_EQ(markdown_blocks_to_text(markdown), blocks);
  // Dashes under a paragraph make it a level-two heading; under a list item they are a rule and
  // stay.
  EXPECT_EQ(markdown_blocks_to_text("Part Two\n---\nText.\n\n- item\n---\n"),
            "## Part Two\nText.\n\n\u2022 item\n---\n");

  // Code fences go; the code between them stays as written, in both passes.
  const std::string code = "Run it:\n\n```sh\n*not* emphasis\n- not a list\n```\nDone.";
  EXPECT_EQ(markdown_blocks_to_text(code), code);
  EXPECT_EQ(markdown_inline_to_text(code), "Run it:\n\n*not* emphasis\n- not a list\nDone.");
}

}  // namespace
}  // namespace qlm::manuscript
