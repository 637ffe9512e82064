#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace qlm {
namespace {

TEST(Regex, KeepsTheMeaningOfRustStylePatterns) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"c$", "abc\n", false},             // `$` is the very end, never before a final line feed
      {"c$", "abc", true},
      {"^b", "a\nb", false},              // `^` is the very start
      {"a.c", "a\nc", false},             // `.` stops at a line feed
      {"a.c", "a\rc", true},              // ... and only there
      {"(?s)a.c", "a\nc", true},
      {"(?is)<P>.*</p>", "<p>x\ny</P>", true},
      {"\\bcafé\\b", "un café noir", true},  // word boundaries know accented letters
      {"^\\w+$", "naïve", true},
      {"^\\p{Lu}\\p{L}+$", "Émile", true},
      {"^\\p{Lu}", "émile", false},
      {"(?i)^ÉTÉ$", "été", true},          // case-insensitive beyond ASCII
      {"^\\s$", "\u00A0", true},           // Unicode white space
      {"\\x{2}x\\x{2}", "a\x02x\x02", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.subject);
    auto re = Regex::compile(c.pattern);
    ASSERT_TRUE(re) << re.error().what();
    EXPECT_EQ(re->is_match(c.subject), c.matches);
  }
}

TEST(Regex, FindsGroupsAndAllMatches) {
  auto re = Regex::fixed(R"((\w+)@(\w+)?)");
  const std::string s = "ann@home bo@ cy@work";
  auto all = re.find_all(s);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].str(s, 1), "ann");
  EXPECT_EQ(all[0].str(s, 2), "home");
  EXPECT_FALSE(all[1].has(2));  // an optional group that took no part
  EXPECT_EQ(all[1].str(s, 2), "");
  EXPECT_EQ(all[2].start(), s.find("cy"));
  EXPECT_EQ(re.group_count(), 2u);
  // find from an offset still sees the text before it for \b.
  auto b = Regex::fixed(R"(\bwork)");
  EXPECT_FALSE(Regex::fixed(R"(\bork)").find(s, s.find("ork")));
  EXPECT_TRUE(b.find(s, s.find("work")));
}

TEST(Regex, EmptyMatchesAdvanceAndEnd) {
  auto re = Regex::fixed("x*");
  const std::string s = "axxbé";
  auto all = re.find_all(s);
  // "" at 0, "xx" at 1, "" at 3 (b), "" at 4 (é), "" at the end.
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[1].str(s), "xx");
  EXPECT_EQ(all[4].start(), s.size());
  EXPECT_EQ(re.replace_all(s, "-"), "-a--b-é-");
}

TEST(Regex, ReplacementTemplates) {
  auto re = Regex::fixed(R"(([a-z])_+([a-z]))");
  struct Case {
    const char* replacement;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"$1 $2", "snake case name"},
      {"${1}${2}", "snakecasename"},
      {"$$1", "snak$1as$1ame"},
      {"$1a", "snakasame"},  // "$1a" names a group "1a" that does not exist: nothing
      {"$9", "snakasame"},
      {"$", "snak$as$ame"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replacement);
    EXPECT_EQ(re.replace_all("snake_case_name", c.replacement), c.expected);
  }
  EXPECT_EQ(re.replace_all("no match here", "$1"), "no match here");
}

TEST(Regex, EscapedTextMatchesLiterally) {
  const std::string literal = "a.b*c+d?e(f)g[h]i{j}k|l^m$n\\o/p#q r-s'\"t\x01u";
  auto re = Regex::compile("^" + regex_escape(literal) + "$");
  ASSERT_TRUE(re) << re.error().what();
  EXPECT_TRUE(re->is_match(literal));
  EXPECT_FALSE(re->is_match("aXb*c+d?e(f)g[h]i{j}k|l^m$n\\o/p#q r-s'\"t\x01u"));
  EXPECT_TRUE(Regex::compile(regex_escape("ch%201 é"))->is_match("ch%201 é"));
}

TEST(Regex, BadPatternsAndBadSubjectsNeverCrash) {
  auto bad = Regex::compile("(unclosed");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), AppError::Kind::Message);
  EXPECT_NE(bad.error().what().find("regex parse error"), std::string::npos);
  EXPECT_FALSE(Regex::compile("\\"));
  // Invalid UTF-8 in the subject: no match, no crash.
  EXPECT_FALSE(Regex::fixed("a").is_match("\xff\xfe a"));
  EXPECT_EQ(Regex::fixed("a").replace_all("\xff a", "b"), "\xff a");
}

TEST(Regex, RunawayBacktrackingStopsAsNoMatch) {
  // Exponential on this subject without a limit.
  auto re = Regex::fixed("^(a+)+$");
  std::string s(40, 'a');
  s += 'b';
  EXPECT_FALSE(re.is_match(s));
  EXPECT_TRUE(re.is_match(std::string(40, 'a')));
  // A lazy scan over a large unterminated document ends as well.
  auto heading = Regex::fixed("(?is)<h([2-4])\\b[^>]*>(.*?)</h[2-4]>");
  std::string doc;
  for (int i = 0; i < 20000; ++i) doc += "<h2>open heading without end ";
  EXPECT_EQ(heading.replace_all(doc, "x").size(), doc.size());
}

TEST(Regex, OneFixedPatternServesManyThreads) {
  static const Regex re = Regex::fixed(R"((\d+)-(\d+))");
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        std::string s = std::to_string(t) + "-" + std::to_string(i);
        if (re.replace_all(s, "$2:$1") != std::to_string(i) + ":" + std::to_string(t)) ++bad;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace qlm
