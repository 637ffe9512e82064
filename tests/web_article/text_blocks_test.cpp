// Article text blocks: what an element's content turns into, what is left out as page
// furniture, and the paragraph word count that chooses the article's element.
#include "web_article/text_blocks.hpp"

#include <gtest/gtest.h>

#include "web_article/article_fixture.hpp"
#include "web_article/selector.hpp"

namespace qlm::web_article {
namespace {

using Kind = TextBlock::Kind;

// Feeds small HTML bodies to a BlockReader and to is_boilerplate_element, then compares blocks,
// marks and word counts with tables of expected values. The text cases go through blocks_of_body,
// with para and head building the expected blocks; the other tests parse their own document and
// look up the element with a fixed selector. The last test is about state kept in a reader between
// calls, so there the order of calls matters.
TextBlock para(std::string t) { return {Kind::Paragraph, std::move(t)}; }
TextBlock head(std::string t) { return {Kind::Heading, std::move(t)}; }

// Wraps the fragment in a full page and reads from the body element, so each case lists just the
// markup it is about. The blocks come back in the order the reader appended them.
std::vector<TextBlock> blocks_of_body(const std::string& body) {
  const HtmlDocument doc = HtmlDocument::parse("<html><body>" + body + "</body></html>");
  BlockReader reader(doc);
  std::vector<TextBlock> blocks;
  reader.collect_element_text(Selector::fixed("body").select(doc).front(), blocks);
  return blocks;
}

TEST(TextBlocks, ContentBecomesHeadingsAndParagraphs) {
  struct Case {
    std::string name, body;
    std::vector<TextBlock> blocks;
  };
  // Loose text needs four words to stay, while a p, li, dt, dd or heading has no such minimum. In
  // the two-br case the breaks cut the text into runs of 4, 4 and 1 words, so "nine" is dropped;
  // in the span case "inner" goes the same way once the nested div splits the text around it.
  const std::vector<Case> cases = {
      {"a one-word p is a paragraph", "<p>Hello</p>", {para("Hello")}},
      {"one loose word is dropped", "<div>Hello</div>", {}},
      {"loose text of four words stays", "<div>one two three four</div>", {para("one two three four")}},
      {"one br joins with a space", "<div>one two<br>three four</div>", {para("one two three four")}},
      {"two br split, each kept by the 4-word rule",
       "<div>one two three four<br> <br>five six seven eight<br><br>nine</div>",
       {para("one two three four"), para("five six seven eight")}},
      {"a span holding a div is a container",
       "<div>alpha beta gamma delta<span>inner<div>first second third fourth</div></span></div>",
       {para("alpha beta gamma delta"), para("first second third fourth")}},
      {"an inline element is part of the loose text", "<div>alpha <b>beta</b> <i>gamma</i> delta</div>",
       {para("alpha beta gamma delta")}},
      {"headings h1 to h6", "<h1> A  title </h1><h6>Small</h6>", {head("A title"), head("Small")}},
      {"an li that is one link gives nothing", "<ul><li><a href=x>Home page link</a></li></ul>", {}},
      {"an li with a sentence and a short link stays",
       "<ul><li>The harbour master tells the story <a href=x>here</a></li></ul>",
       {para("The harbour master tells the story here")}},
      {"dd and dt are paragraphs", "<dl><dt>Term</dt><dd>Meaning</dd></dl>", {para("Term"), para("Meaning")}},
      {"neighbouring elements gather without a space", "<li><p>one</p><p>two</p></li>", {para("onetwo")}},
      {"skipped elements never reach a block, at any depth",
       "<div><script>a b c d</script><style>p{}</style><pre>code code code code</pre>"
       "<figure><p>caption caption caption caption</p></figure><header><p>Site name here now</p></header>"
       "<footer><div><p>Footer words are here</p></div></footer><p>kept <svg><text>x</text></svg>text</p></div>",
       {para("kept text")}},
  };
  for (const auto& c : cases) EXPECT_EQ(blocks_of_body(c.body), c.blocks) << c.name;
}

TEST(TextBlocks, BoilerplateMarks) {
  struct Case {
    std::string attributes;
    bool boilerplate;
  };
  // Some class words outweigh a furniture word: "entry-content sidebar" stays, "post-sidebar" does
  // not. An id of Cookie-Notice marks an element whatever its letter case, yet id='comments'
  // beside class='story' does not. The values of role and aria-hidden must match exactly, in lower
  // case, whereas hidden counts by its presence, even when empty.
  const std::vector<Case> cases = {
      {"class='entry-content sidebar'", false},
      {"class='related-posts'", true},
      {"class='social_share'", true},
      {"class='shares'", true},
      {"class='post-sidebar'", true},
      {"class='site-footer'", true},
      {"class='entry-meta'", true},
      {"class='author'", false},
      {"class='author-bio'", true},
      {"class='bio-box'", true},
      {"id='Cookie-Notice'", true},
      {"class='story' id='comments'", false},
      {"class='article-header sidebar'", false},
      {"class='main_body sidebar'", false},
      {"class='wide'", false},
      {"role='Navigation'", false},
      {"role='navigation'", true},
      {"role='complementary'", true},
      {"aria-hidden='TRUE'", false},
      {"aria-hidden='true'", true},
      {"hidden", true},
      {"hidden=''", true},
  };
  for (const auto& c : cases) {
    // The attributes go into the tag as raw markup, so a case can hold several attributes or a
    // bare one such as hidden.
    const HtmlDocument doc = HtmlDocument::parse("<body><div " + c.attributes + ">x</div></body>");
    EXPECT_EQ(is_boilerplate_element(doc, Selector::fixed("div").select(doc).front()), c.boilerplate) << c.attributes;
  }
}

TEST(TextBlocks, ParagraphWordCountCountsOnlyLongParagraphs) {
  struct Case {
    std::string name, body;
    size_t words;
  };
  // The 12-word minimum applies to each paragraph before adding up: two paragraphs of 11 words
  // give 0, not 22. Paragraphs of 12 and 20 words in nested containers give 32, and a 20-word
  // heading adds nothing.
  const std::vector<Case> cases = {
      {"short paragraphs add nothing", "<p>" + test::words(11) + "</p><p>" + test::words(11, "b") + "</p>", 0},
      {"a paragraph of 12 words counts", "<p>" + test::words(12) + "</p><h2>" + test::words(20, "h") + "</h2>", 12},
      {"loose text counts as a paragraph", "<div>" + test::words(15) + "</div>", 15},
      {"nested containers add up",
       "<div><p>" + test::words(12) + "</p><section><div>" + test::words(20, "c") + "</div></section></div>", 32},
      {"boilerplate below is left out", "<div><p>" + test::words(12) + "</p><div class=sidebar><p>" +
                                            test::words(30, "s") + "</p></div></div>",
       12},
  };
  for (const auto& c : cases) {
    const HtmlDocument doc = HtmlDocument::parse("<body>" + c.body + "</body>");
    BlockReader reader(doc);
    EXPECT_EQ(reader.paragraph_word_count(Selector::fixed("body").select(doc).front()), c.words) << c.name;
  }
}

TEST(TextBlocks, KeptCountsAgreeWithAFreshCountOfEachElement) {
  // Counting the body first keeps the counts of every container below it; each must be what
  // a reader that never saw the body answers.
  const std::string body = "<div id=a><p>" + test::words(14) + "</p><div id=b>" + test::words(13, "l") +
                           "<span>x<div id=c><p>" + test::words(25, "c") + "</p></div></span></div>"
                           "<aside><div id=d><p>" + test::words(20, "d") + "</p></div></aside></div>";
  const HtmlDocument doc = HtmlDocument::parse("<body>" + body + "</body>");
  BlockReader warm(doc);
  // The result is dropped on purpose; the call is here to fill the reader's kept counts and has to
  // come before the loop.
  warm.paragraph_word_count(Selector::fixed("body").select(doc).front());
  for (uint32_t e : Selector::fixed("div").select(doc)) {
    // A new reader for each div, so no count from an earlier div can carry over into the expected
    // value.
    BlockReader cold(doc);
    // This checks agreement alone, not the numbers themselves. The failure message dereferences
    // the id, so each div in the body above needs one.
    EXPECT_EQ(warm.paragraph_word_count(e), cold.paragraph_word_count(e)) << *doc.attribute(e, "id");
  }
}

}  // namespace
}  // namespace qlm::web_article
