// Web article extraction: titles, authors and site names from the page's metadata, the
// choice of the article's element, the cleaning of its blocks, and the refusals.
#include "web_article/extract.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "web_article/article_fixture.hpp"

namespace qlm::web_article {
namespace {

const std::string kAddress = "https://www.example.com/news/tides";
const std::string kFrontPage =
    "That is the site's front page, not one article. Open the article you want and paste its own link.";
const std::string kList =
    "That page looks like a list of articles (a front page or archive), not one article. Open the article you want "
    "and paste its own link.";

// Rebuilds the whole message around the word count, so a test also checks how many words the
// extraction counted.
std::string too_few(size_t n) {
  return "That page gave only " + std::to_string(n) +
         " words of article text. It may need a login, sit behind a paywall, or build its text with scripts. Open it "
         "in your browser, copy the article into a text file and import that instead.";
}

// Enough article text for any page: the four tide paragraphs.
std::string tide_body() {
  // The paragraphs hold 42, 38, 38 and 39 words, 157 together. That clears the minimum word count,
  // and all four are long enough to keep the page from looking like a list, so a test can vary one
  // other thing at a time.
  return "<p>" + test::kTideParagraph1 + "</p><p>" + test::kTideParagraph2 + "</p><p>" + test::kTideParagraph3 +
         "</p><p>" + test::kTideParagraph4 + "</p>";
}

// Both parts go in as raw HTML. No title is added, so a case that gives none exercises the title
// fallbacks.
std::string page(const std::string& head, const std::string& body) {
  return "<html><head>" + head + "</head><body>" + body + "</body></html>";
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. On a refusal it
// records the message and returns an empty article, so the caller's comparisons fail without
// reading a missing value.
ExtractedArticle extracted(const std::string& html, const std::string& address = kAddress) {
  auto a = extract_web_article(html, address);
  EXPECT_TRUE(a) << (a ? "" : a.error().what());
  return a ? *a : ExtractedArticle{};
}

// The mirror of extracted: an unexpected success is recorded and gives an empty string, which
// matches none of the expected messages.
std::string refusal(const std::string& html, const std::string& address = kAddress) {
  auto a = extract_web_article(html, address);
  EXPECT_FALSE(a);
  return a ? std::string() : a.error().what();
}

TEST(ExtractWebArticle, AnArticleAmongPageFurniture) {
  const ExtractedArticle a = extracted(test::article_page());
  EXPECT_EQ(a.url, kAddress);
  EXPECT_EQ(a.title, "Tides of the North Sea");
  EXPECT_EQ(a.author, std::optional<std::string>("Mara Quill"));
  EXPECT_EQ(a.site_name, std::optional<std::string>("Coast Weekly"));
  // The text opens with the title once, although the page repeats it as an h1 inside the article.
  // The dateline, caption, newsletter line, related box and closing "Comments" heading must all be
  // gone.
  EXPECT_EQ(a.text, test::article_page_text());
}

TEST(ExtractWebArticle, Titles) {
  struct Case {
    std::string name, head, body, title;
  };
  // Left open on purpose: a case adds the value and then closes the quote and the tag.
  const std::string og = "<meta property='og:title' content='";
  // Together the cases give the order of sources: og:title, an h1 with text, the title element,
  // the site name and the host. A site part after the bar is cut when short, as with the three
  // words of "The Harbour Times", but kept when it runs to six, since it is then likely part of
  // the headline.
  const std::vector<Case> cases = {
      {"og:title with a short site part", og + "Salt Roads | The Harbour Times'>", "", "Salt Roads"},
      {"og:title whose part after the bar is long", og + "Salt Roads | notes from five long coastal walks'>", "",
       "Salt Roads | notes from five long coastal walks"},
      {"og:title with only a site part", og + " | Harbour'>", "", "| Harbour"},
      {"the first h1 with text", "<title>Ignored</title>", "<h1> </h1><h1>The  Headline</h1>", "The Headline"},
      {"an h1 inside the page header still counts", "", "<header><h1>Header Title</h1></header>", "Header Title"},
      {"the title element cut at its separators", "<title>The Headline - Harbour Times</title>", "", "The Headline"},
      {"separators in their order", "<title>A \u2014 B | C</title>", "", "A"},
      {"an empty title element gives the site name", "<meta property='og:site_name' content='Harbour'><title></title>",
       "", "Harbour"},
      {"no title at all gives the host", "", "", "example.com"},
  };
  for (const auto& c : cases) {
    // The case's body goes first, so its h1 precedes the filler paragraphs that make the page long
    // enough to be accepted.
    EXPECT_EQ(extracted(page(c.head, c.body + tide_body())).title, c.title) << c.name;
  }
  // Without "://" the address gives no site name: the title falls back to "Web article".
  const ExtractedArticle no_site = extracted(page("<meta property='og:type' content='article'>", tide_body()),
                                             "example.com/news/tides");
  // The last resort, reached when neither the page nor the address offers a name.
  EXPECT_EQ(no_site.title, "Web article");
  EXPECT_EQ(no_site.site_name, std::nullopt);
}

TEST(ExtractWebArticle, AuthorsAndSiteNames) {
  struct Case {
    std::string name, head;
    std::optional<std::string> author, site;
  };
  // The key is a complete attribute such as name='author', so one helper serves both name and
  // property tags. The value sits between single quotes and must not contain one.
  const auto meta = [](const std::string& key, const std::string& value) {
    return "<meta " + key + " content='" + value + "'>";
  };
  // The first non-empty author value ends the search even when it is rejected: "@annlee" hides the
  // good name after it, whereas a blank value lets the next source be tried. Where no og:site_name
  // is given, the site comes from the host of kAddress.
  const std::vector<Case> cases = {
      {"meta author", meta("name='author'", "Ann  Lee"), "Ann Lee", "example.com"},
      {"article:author", meta("property='article:author'", "Bo Berg"), "Bo Berg", "example.com"},
      {"twitter creator", meta("name='twitter:creator'", "Cy Dunn"), "Cy Dunn", "example.com"},
      {"a handle gives none, and no later source is tried",
       meta("name='author'", "@annlee") + meta("property='article:author'", "Ann Lee"), std::nullopt, "example.com"},
      {"a link gives none", meta("name='author'", "https://example.com/ann"), std::nullopt, "example.com"},
      {"a sentence gives none", meta("name='author'", "by the whole team of our newsroom"), std::nullopt,
       "example.com"},
      {"an empty value passes to the next source", meta("name='author'", " ") + meta("name='twitter:creator'", "Di"),
       "Di", "example.com"},
      {"og:site_name wins over the host", meta("property='og:site_name'", "Harbour Times"), std::nullopt,
       "Harbour Times"},
  };
  for (const auto& c : cases) {
    const ExtractedArticle a = extracted(page(c.head, tide_body()));
    EXPECT_EQ(a.author, c.author) << c.name;
    EXPECT_EQ(a.site_name, c.site) << c.name;
  }
  EXPECT_EQ(extracted(page("", tide_body()), "https://www.www.example.com:8080/a?b#c").site_name,
            std::optional<std::string>("example.com:8080"));
}

TEST(ExtractWebArticle, FrontPages) {
  // This page has enough text and no og:type, so the address alone decides the outcome.
  const std::string html = page("", tide_body());
  // Neither a query, a fragment nor a doubled slash counts as a path.
  for (const char* address : {"https://example.com", "https://example.com/", "https://example.com/?page=2",
                              "https://example.com#top", "https://example.com//"}) {
    EXPECT_EQ(refusal(html, address), kFrontPage) << address;
  }
  // A page that declares itself an article is accepted even at the root address.
  EXPECT_TRUE(extract_web_article(page("<meta property='og:type' content='article'>", tide_body()),
                                  "https://example.com/"));
  // The type is compared with its case, so "Article" does not lift the refusal.
  EXPECT_EQ(refusal(page("<meta property='og:type' content='Article'>", tide_body()), "https://example.com/"),
            kFrontPage);
  EXPECT_TRUE(extract_web_article(html, "https://example.com/a"));
}

TEST(ExtractWebArticle, ChoosingTheArticleElement) {
  // Forty words outside the article, which lower the share of the page that a candidate element
  // holds.
  const std::string noise = "<div class=links><p>" + test::words(40, "n") + "</p></div>";
  struct Case {
    std::string name, body, first_words;
  };
  // The share of words decides. An article of 30 words beside 157 others is too small, so the body
  // is used and still starts with a1. The sidebar article holds 200 of 357 words and loses because
  // of its class. In the nested case the inner div has 457 words, about 90 % even with the noise
  // counted, so it beats the outer div that also qualifies.
  const std::vector<Case> cases = {
      {"an article with half the words wins", noise + "<article>" + tide_body() + "</article>", "The tide"},
      {"an article with less than half is passed over for the body",
       "<article><p>" + test::words(30, "a") + "</p></article>" + tide_body(), "a1 a2"},
      {"a boilerplate article is passed over",
       tide_body() + "<article class=sidebar><p>" + test::words(200, "s") + "</p></article>", "The tide"},
      {"the deepest div with 80 % of the words",
       noise + "<div><p>Outer words one two three four five six seven eight</p><div class=inner>" + tide_body() +
           "<p>" + test::words(300, "t") + "</p></div></div>",
       "The tide"},
      {"no div with 80 %: the whole body", "<div>" + tide_body() + "</div><div>" + tide_body() + "</div>", "The tide"},
  };
  for (const auto& c : cases) {
    const std::string text = extracted(page("<title>T</title>", c.body)).text;
    // The fixed title makes the opening "# T" and its two line breaks exactly five characters, so
    // the comparison covers them and the first words of the chosen element.
    EXPECT_EQ(text.substr(0, 5 + c.first_words.size()), "# T\n\n" + c.first_words) << c.name;
  }
}

TEST(ExtractWebArticle, CleaningTheBlocks) {
  struct Case {
    std::string name, block;
    bool kept;
  };
  // The rows come in near pairs that mark the limits of a rule: a month name needs a digit beside
  // it, "ago" counts in a line of six words but not of nine, and "subscribe" in a line of six
  // words but not of fifteen.
  const std::vector<Case> cases = {
      {"Updated with a date", "<p>Updated 3 March 2024</p>", false},
      {"hours ago", "<p>Posted 5 hours ago by staff</p>", false},
      {"Published", "<p>Published by the desk</p>", false},
      {"a date with a month name", "<p>12 September, 2023</p>", false},
      {"a month name without a digit stays", "<p>A walk in May</p>", true},
      {"nine words with ago stay", "<p>It was a long time ago in a town</p>", true},
      {"short subscribe line", "<p>Please SUBSCRIBE for our daily letters</p>", false},
      {"long line with subscribe stays",
       "<p>Readers who subscribe to the paper get these tide tables delivered with the morning news</p>", true},
      {"a heading of digits and punctuation", "<h2>2024 / 05</h2>", false},
      {"a heading equal to the title", "<h2>THE TITLE HERE</h2>", false},
      {"a heading", "<h2>Low water</h2>", true},
  };
  for (const auto& c : cases) {
    // The block stands between two real paragraphs, so a kept heading has text after it and is not
    // dropped as a closing one. The first two paragraphs occur again in tide_body.
    const std::string text =
        extracted(page("<title>The Title Here</title>", "<p>" + test::kTideParagraph1 + "</p>" + c.block + "<p>" +
                                                             test::kTideParagraph2 + "</p>" + tide_body()))
            .text;
    // Takes what lies between the first '>' and the last '<', so "<h2>Low water</h2>" gives "Low
    // water". This works because a block is a single element without nested tags.
    const std::string block_text = c.block.substr(c.block.find('>') + 1, c.block.rfind('<') - c.block.find('>') - 1);
    // The search respects case, which the title row relies on: "THE TITLE HERE" must be absent
    // although "The Title Here" opens the text.
    EXPECT_EQ(text.find(block_text) != std::string::npos, c.kept) << c.name;
  }
  // Repeats, a heading that repeats a paragraph, and closing headings.
  const std::string text = extracted(page("<title>T</title>",
                                          "<p>" + test::kTideParagraph1 + "</p><h2>Second part</h2><p>" +
                                              test::kTideParagraph2 + "</p><p>THE TIDE along  the northern coast " +
                                              test::kTideParagraph1.substr(34) + "</p><h2>" + test::kTideParagraph2 +
                                              "</h2><p>" + test::kTideParagraph3 + "</p><p>" + test::kTideParagraph4 +
                                              "</p><h2>Comments</h2><h3>More</h3>"))
                               .text;
  // The copy of the first paragraph differs in case and spacing and is still dropped as a repeat;
  // substr(34) skips "The tide along the northern coast " so that the altered opening can replace
  // it. "Second part" stays because a paragraph follows it, unlike the two headings at the end.
  EXPECT_EQ(text, "# T\n\n" + test::kTideParagraph1 + "\n\n## Second part\n\n" + test::kTideParagraph2 + "\n\n" +
                      test::kTideParagraph3 + "\n\n" + test::kTideParagraph4 + "\n");
}

TEST(ExtractWebArticle, Refusals) {
  // 119 words in long paragraphs: too few.
  EXPECT_EQ(refusal(page("", "<p>" + test::words(60) + "</p><p>" + test::words(59, "b") + "</p>")), too_few(119));
  // An empty page is reported as too few words, not as a list.
  EXPECT_EQ(refusal(page("", "")), too_few(0));
  // 150 words, one long paragraph and many short ones: a list.
  std::string list = "<p>" + test::words(30) + "</p>";
  // The stem changes with i, so no paragraph repeats another and all 120 words count. With the
  // opening 30 that makes 150, enough to get past the word minimum and reach the list check.
  for (int i = 0; i < 12; ++i) list += "<p>" + test::words(10, "i" + std::to_string(i) + "x") + "</p>";
  EXPECT_EQ(refusal(page("", list)), kList);
  // Two long paragraphs holding less than 35 % of the words: a list.
  std::string thin = "<p>" + test::words(25) + "</p><p>" + test::words(25, "b") + "</p>";
  // Two paragraphs of 25 words give 50 long-paragraph words against 110 in short ones. That is 50
  // of 160, about 31 %, so the second long paragraph does not save the page.
  for (int i = 0; i < 10; ++i) thin += "<p>" + test::words(11, "i" + std::to_string(i) + "x") + "</p>";
  EXPECT_EQ(refusal(page("", thin)), kList);
}

// Hostile pages of the sizes a fetch reads answer with a refusal (timed in bench/).
TEST(ExtractWebArticle, HostilePagesAreRefusedBeforeTheyParse) {
  // The tag stays open here and is closed in the table, after the attributes have been added.
  std::string attributes = "<html><body><div";
  for (int i = 0; i < 200000; ++i) attributes += " a" + std::to_string(i);
  // At four bytes a tag, filling 8 MiB takes about 2.1 million elements, far over the limit of
  // 250000.
  std::string breaks = "<html><body>";
  while (breaks.size() < 8 * 1024 * 1024) breaks += "<br>";
  struct Case {
    const char* name;
    std::string page;
    std::string refusal;
  } cases[] = {
      {"200,000 attributes on one element", attributes + ">x</div>",
       "That page cannot be read as an article: one of its elements carries more than 256 attributes."},
      {"8 MiB of line breaks", breaks,
       "That page cannot be read as an article: it holds more than 250000 elements."},
  };
  for (const auto& c : cases) {
    auto a = extract_web_article(c.page, "https://a.example/p");
    ASSERT_FALSE(a) << c.name;
    // The message names the limit that was hit, which shows that the page was refused for its size
    // and not for having too little text.
    EXPECT_EQ(a.error().what(), c.refusal) << c.name;
  }
}

// Past its time limit the extraction answers with a refusal and leaves the work behind.
TEST(ExtractWebArticle, AnExtractionPastItsLimitIsRefused) {
  // A limit of zero has passed before any work can finish, so the refusal does not depend on the
  // speed of the machine.
  auto late = extract_web_article_within(test::article_page(), "https://coast.example/news/tides",
                                         std::chrono::milliseconds(0));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().what(),
            "That page took too long to read (more than 0 seconds). Open it in your browser, copy the article into "
            "a text file and import that instead.");
  // The same page with ample time, run while the abandoned extraction may still be working, must
  // give the full text undisturbed.
  auto in_time = extract_web_article_within(test::article_page(), "https://coast.example/news/tides",
                                            std::chrono::minutes(5));
  ASSERT_TRUE(in_time) << in_time.error().what();
  EXPECT_EQ(in_time->text, test::article_page_text());
  // The late one finishes on its own; the test process must not end under it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // Polls until the count of running extractions reaches zero, with a deadline so that a stuck one
  // fails the check below instead of hanging the test run.
  while (extractions_running() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(extractions_running(), 0);
}

}  // namespace
}  // namespace qlm::web_article
