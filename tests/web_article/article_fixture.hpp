#pragma once
// Pages for the web article tests: an article among the usual page furniture, and a builder
// of numbered words.
#include <string>

namespace qlm::test {

// Four paragraphs of 30 to 40 words: enough article text to pass every extraction test.
inline const std::string kTideParagraph1 =
    "The tide along the northern coast turns twice a day, and the fishermen of the old harbour still read it by the "
    "colour of the sand and the height of the weed on the pier posts before they trust any printed table.";
inline const std::string kTideParagraph2 =
    "When the spring tides come the water climbs over the sea wall and fills the lower streets, so the shopkeepers "
    "keep sandbags by their doors and move the flour and the paper to the upper shelves each evening.";
inline const std::string kTideParagraph3 =
    "Scientists from the university have placed small gauges along the estuary, and their records show that the "
    "highest water of each year now arrives a few days earlier than it did when the gauges were first set out.";
inline const std::string kTideParagraph4 =
    "Nobody in the village expects the sea to stop, but many of them say that living beside it teaches patience, "
    "because the water always comes back, and it always leaves again if you are willing to wait for it.";

// An article page with a header, a share bar, a dateline, a figure, a newsletter line, a
// related-posts box, a closing heading, a footer and a script around the four paragraphs.
inline std::string article_page(const std::string& head_extra = "") {
  return "<!doctype html><html><head><title>Tides of the North Sea - Coast Weekly</title>"
         "<meta property=\"og:title\" content=\"Tides of the North Sea | Coast Weekly\">"
         "<meta property=\"og:site_name\" content=\"Coast Weekly\">"
         "<meta name=\"author\" content=\"Mara Quill\">" +
         head_extra +
         "</head><body>"
         "<header><a href=\"/\">Coast Weekly</a><h1>Coast Weekly</h1></header>"
         "<nav><ul><li><a href=\"/news\">News</a></li><li><a href=\"/tides\">Tides</a></li></ul></nav>"
         "<div class=\"social-share\"><p>Share this story with everyone you know on every network today.</p></div>"
         "<article class=\"post\">"
         "<h1>Tides of the North Sea</h1>"
         "<p>Updated 3 May 2024</p>"
         "<p>" + kTideParagraph1 + "</p>"
         "<h2>Where the water goes</h2>"
         "<p>" + kTideParagraph2 + "</p>"
         "<figure><img src=\"tide.jpg\"><figcaption>The harbour at low water on a calm morning.</figcaption></figure>"
         "<p>" + kTideParagraph3 + "</p>"
         "<p>Subscribe to our newsletter for more stories.</p>"
         "<aside class=\"related-posts\"><p>Another story about boats and the weather that you might enjoy.</p></aside>"
         "<p>" + kTideParagraph4 + "</p>"
         "<h2>Comments</h2>"
         "</article>"
         "<footer><p>Copyright 2024 Coast Weekly. All rights reserved by the owners of the site.</p></footer>"
         "<script>document.write('text written by a script');</script>"
         "</body></html>";
}

// The manuscript text the article page gives.
inline std::string article_page_text() {
  return "# Tides of the North Sea\n\n" + kTideParagraph1 + "\n\n## Where the water goes\n\n" + kTideParagraph2 +
         "\n\n" + kTideParagraph3 + "\n\n" + kTideParagraph4 + "\n";
}

// `n` words, "w1 w2 ... wn" with the given stem (distinct paragraphs need distinct stems).
inline std::string words(size_t n, const std::string& stem = "word") {
  std::string out;
  for (size_t i = 1; i <= n; ++i) {
    if (i > 1) out += ' ';
    out += stem + std::to_string(i);
  }
  return out;
}

}  // namespace qlm::test
