/*
 * Pins down how markup becomes plain text: blocks end up one blank line apart, a br gives a single
 * line feed, h2 to h4 get a "## " prefix, and numbers in labels disappear. Two tables compare the
 * whole output exactly, newlines at both ends included. A last test feeds in very deep, unclosed
 * and repetitive markup and checks only loose properties of the result.
 */
#include "manuscript/xhtml_text.hpp"

#include <gtest/gtest.h>

namespace qlm::manuscript {
namespace {

TEST(XhtmlText, ConvertsOneDocument) {
  struct Case {
    const char* label;
    std::string markup;
    std::string text;
  };
  // Points that are easy to break: "&amp;lt;" must come out as "&lt;", since decoding the result a
  // second time would give "<". Listing lines lose a leading "# " or "## ", which would otherwise
  // read as section headings, while "#!/bin/sh" stays. The two empty divs between "c" and "d" add
  // no further blank lines. Text after the last block, like "After", gets no trailing newlines. In
  // the last case the literal is split so that the "b" is not read as part of the hex escape.
  const std::vector<Case> cases = {
      {"paragraphs, head and scripts",
       "<html><head><title>T</title><style>p{}</style></head><body><script>x()</script>"
       "<p>One  two</p>\n<p>  Three</p></body></html>",
       "\n\nOne two\n\nThree\n\n"},
      {"a paragraph wrapped in the file is one line, as a browser shows it",
       "<p>The purpose of this document is to provide an overview of the\n"
       "recommended procedures and the available resources\r\n\tfor developers.</p>\n"
       "<p class='code'>include menu.cfg<br />\ndefault vesamenu.c32<br />\n</p>",
       "\n\nThe purpose of this document is to provide an overview of the recommended procedures and the "
       "available resources for developers.\n\ninclude menu.cfg\ndefault vesamenu.c32\n\n"},
      {"an internal subset and comments leave nothing",
       "<?xml version='1.0'?>\n<!DOCTYPE html [\n  <!ENTITY ship \"Pequod\">\n  <!ENTITY % p \"x\">\n]>\n"
       "<html><body><!-- a note > with a bracket --><p>Aboard.</p></body></html>",
       "\n\nAboard.\n\n"},
      {"sections from h2 to h4, h1 and h5 as paragraphs",
       "<h1>Top</h1><h2 class='s'>Sec <em>A</em></h2><p>x</p><h4>Deep</h4><h5>Five</h5>",
       "\n\nTop\n\n## Sec A\n\nx\n\n## Deep\n\nFive\n\n"},
      {"an empty heading leaves nothing", "<h2>  </h2><p>x</p>", "\n\nx\n\n"},
      {"a heading with a break stays one heading", "<h2>Chapter 1<br/>The Start</h2><p>x</p>",
       "\n\n## Chapter 1 The Start\n\nx\n\n"},
      {"breaks and blank runs", "<p>a<br>b<BR />c</p><div></div><div></div><p>d</p>", "\n\na\nb\nc\n\nd\n\n"},
      {"entities: nbsp first, then each reference once",
       "<p>a&nbsp;b&#160;c &amp;lt; &amp;nbsp; &#8217; &lt;tag&gt; &#64;</p>",
       "\n\na b c &lt; &nbsp; \u2019 <tag> @\n\n"},
      {"no two words glued at a block's edge",
       "<dl><dt>Standard interfaces</dt><dd><p>The rest.</p></dd></dl>"
       "<table><tr><th>Name</th><th>Value</th></tr><tr><td>alpha</td><td>beta</td></tr></table>"
       "<aside class='footnote'><span class='label'>5</span><p>the note.</p></aside>"
       "<figure><img src='x.png'/><figcaption>A figure</figcaption></figure>After",
       "\n\nStandard interfaces\n\nThe rest.\n\nName\n\nValue\n\nalpha\n\nbeta\n\nthe note.\n\n"
       "A figure\n\nAfter"},
      {"listing lines that begin with hash marks lose them",
       "<pre><span class='c1'># Update first</span>\napt-get update\n<span>## twice</span>\n#!/bin/sh</pre><h2># "
       "Shell</h2>",
       "\n\nUpdate first\napt-get update\ntwice\n#!/bin/sh\n\n## # Shell\n\n"},
      {"a listing's CRLF line ends are line feeds, its lines trimmed", "<pre>  one\r\ntwo  \r\n\r\nthree\r\n</pre>",
       "\n\none\ntwo\n\nthree\n\n"},
      {"chapter marks pass through", "<p>\x01Title\x01</p>", "\n\n\x01Title\x01\n\n"},
      {"unclosed markup keeps its text", "<p>one <b>two <i>three", "\n\none two three"},
      {"a stray section mark is dropped",
       "<p>a\x02"
       "b</p>",
       "\n\nab\n\n"},
  };
  // A mismatch does not stop the loop; the trace adds the case's label to the failure message,
  // which is how to find the row.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(xhtml_to_text(c.markup), c.text);
  }
}

// Numbers that books print beside their paragraphs and notes, as their tools mark them.
TEST(XhtmlText, NumberLabelsAreNotText) {
  struct Case {
    const char* label;
    std::string markup;
    std::string text;
  };
  // Two conditions must meet before a label is dropped. It is a label element, or has "label" as a
  // whole word in its class: "para label" counts, "labelled" does not. And its text is just a
  // number, perhaps with punctuation: "617", "[1]" and "618." go, "Warning:" stays. Nested tags
  // inside the label do not matter, as the bracketed note number shows. The label must also be
  // closed, so "<p><label>5</p>" keeps its 5.
  const std::vector<Case> cases = {
      {"paragraph number in a label element (manual tool)",
       "<div class=\"substance\">\n  <label class=\"ocn\"><a href=\"#o617\" class=\"lnkocn\">617</a></label>\n"
       "  <h1 class=\"norm\" id=\"o617\">\n    Customizing the binary image\n  </h1>\n</div>"
       "<div class=\"substance\"><label class=\"ocn\"><a href=\"#o620\" class=\"lnkocn\">620</a></label>\n"
       "<p class=\"i0\" id=\"o620\">\n    <i>live-build</i> uses syslinux.\n  </p></div>",
       "\n\nCustomizing the binary image\n\nlive-build uses syslinux.\n\n"},
      {"note number in brackets (documentation generator)",
       "<aside class=\"footnote brackets\" id=\"id7\" role=\"note\">\n<span class=\"label\"><span "
       "class=\"fn-bracket\">[</span><a role=\"doc-backlink\" href=\"#id1\">1</a><span "
       "class=\"fn-bracket\">]</span></span>\n<p>See the manual.</p>\n</aside>",
       "\n\nSee the manual.\n\n"},
      {"numbered label with a full stop inside a paragraph",
       "<p><span class=\"para label\">618.</span> The text goes on.</p>", "\n\nThe text goes on.\n\n"},
      {"a label with words stays", "<p><span class=\"label\">Warning:</span> hot.</p>", "\n\nWarning: hot.\n\n"},
      {"a form label with words stays", "<p><label for=\"n\">Name</label></p>", "\n\nName\n\n"},
      {"another class that only contains the word stays", "<p><span class=\"labelled\">12</span> apples</p>",
       "\n\n12 apples\n\n"},
      {"a number outside any label stays", "<p>1984</p>", "\n\n1984\n\n"},
      {"an unclosed label keeps its text", "<p><label>5</p><p>Rest.</p>", "\n\n5\n\nRest.\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(xhtml_to_text(c.markup), c.text);
  }
}

TEST(XhtmlText, DeepNestingAndHostileMarkupFinish) {
  std::string deep;
  // Gives 20000 nested elements, enough to make a converter that recurses once per element risk
  // running out of stack.
  for (int i = 0; i < 10000; ++i) deep += "<div><span>";
  deep += "core";
  for (int i = 0; i < 10000; ++i) deep += "</span></div>";
  std::string text = xhtml_to_text(deep);
  EXPECT_NE(text.find("core"), std::string::npos);
  // However many block edges meet, they must merge into at most one blank line, that is two line
  // feeds.
  EXPECT_EQ(text.find("\n\n\n"), std::string::npos);

  std::string hostile;
  // None of these tags is ever closed. A converter that scanned to the end of the input for each
  // missing end tag would take quadratic time, and one that dropped everything after an open head
  // or script could return nothing.
  for (int i = 0; i < 5000; ++i) hostile += "<h2><head><script><p>word ";
  EXPECT_FALSE(xhtml_to_text(hostile).empty());

  // Many labels that never close: each is looked at nearby only.
  std::string labels;
  for (int i = 0; i < 50000; ++i) labels += "<label class=\"label\">7 ";
  // Unclosed labels keep their numbers, so neighbouring sevens remain in the text.
  EXPECT_NE(xhtml_to_text(labels).find("7 7"), std::string::npos);
}

}  // namespace
}  // namespace qlm::manuscript
