/*
 * Checks the built-in drafts that need no model: the system prompt picks the kind of draft, and
 * the user prompt fills in the episode and split drafts. Most checks parse the draft and look at
 * single members, while the fixed drafts are compared as whole text.
 */
#include "llm/heuristic_drafts.hpp"

#include <gtest/gtest.h>

#include "util/json.hpp"

namespace qlm::llm {
namespace {

// Parsing throws when the draft is not valid JSON, which fails the calling test.
Json draft(const std::string& system, const std::string& user = "") {
  return Json::parse(heuristic_script(system, user));
}

TEST(HeuristicScript, ChoosesTheDraftFromTheSystemPromptOnly) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Write a CONVERSATION about this episode", "turns"},  // conversation wins over episode
      {"Draft a podcast Episode script", "segments"},
      {"Split the manuscript", "chapters"},
      {"Summarise the book", "note"},
  };
  for (const auto& [system, member] : cases) {
    // The user prompt holds all three trigger words, so a choice that looked at it would go wrong,
    // most visibly for "Summarise the book", which must still give the plain note.
    EXPECT_TRUE(draft(system, "conversation episode split").contains(member)) << system;
  }
}

TEST(HeuristicScript, ConversationDraftIsFixed) {
  // Compared as text, so the order of the members and the lack of spaces count too.
  EXPECT_EQ(heuristic_script("conversation", "anything"),
            R"({"hosts":["Host A","Host B"],"title":"Companion conversation","turns":[)"
            R"({"chapter_refs":["Ch. 1"],"provenance":"built-in draft","speaker":"Host A","text":"Let's talk about the book you imported."},)"
            R"({"chapter_refs":["Ch. 1"],"provenance":"built-in draft","speaker":"Host B","text":"The opening already sets a clear tone."},)"
            R"({"chapter_refs":[],"provenance":"built-in draft","speaker":"Host A","text":"One line later still feels speculative."}]})");
  EXPECT_EQ(heuristic_script("other", "x"), R"({"note":"heuristic fallback","ok":true})");
}

TEST(HeuristicScript, EpisodeTitleComesFromTheFirstTitleOrTopicLine) {
  struct Case {
    std::string user;
    std::string title;
    std::string main_line;
  };
  // The first line with "title" or "topic" in any letter case wins, even over a later "Title:
  // Real". A line without a label is taken whole. "Episode title:" is dropped from both the title
  // and the main text, whereas a plain "Title:" is dropped from the title only. The carriage
  // return goes in either case.
  const std::vector<Case> cases = {
      {"Show: Books\nNotes: none", "Untitled episode", "Untitled episode"},
      {"Show: Books\nTitle: Pricing your audiobook\r\nNotes: x", "Pricing your audiobook", "Title: Pricing your audiobook"},
      {"Episode title: Launch day", "Launch day", "Launch day"},
      {"Write about the TOPIC below\nTitle: Real", "Write about the TOPIC below", "Write about the TOPIC below"},
  };
  for (const auto& c : cases) {
    Json j = draft("episode", c.user);
    EXPECT_EQ(j["title"], c.title) << c.user;
    // Stops the test before the segments are indexed if there are not three.
    ASSERT_EQ(j["segments"].size(), 3u);
    EXPECT_EQ(j["segments"][0]["title"], "Cold open");
    EXPECT_EQ(j["segments"][1]["text"], "Here is a draft take on " + c.main_line + ". Edit freely before generating audio.");
    EXPECT_EQ(j["segments"][2]["text"], "Thanks for listening. See you next week.");
  }
}

TEST(HeuristicScript, EpisodeDraftUsesTheTitleAndNotesItIsGiven) {
  struct Case {
    std::string user;
    std::string title;
    std::string main;
  };
  // These instructions mention "title" before the real "Episode title:" line, so taking the first
  // line with that word would give the wrong title.
  const std::string instructions = "Draft an episode script. Return one JSON object with:\n"
                                   "- \"title\": the episode title\n"
                                   "Write real titles and text, never \"...\".\n\nShow: Tide Talk\n";
  // Outer spaces are trimmed, notes that end in "?" get no extra full stop, and empty notes leave
  // out the whole "Notes to cover" sentence.
  const std::vector<Case> cases = {
      {instructions + "Episode title: Pilot\nAuthor notes: Talk about lighthouses\n", "Pilot",
       "Here is a draft take on Pilot. Notes to cover: Talk about lighthouses. Edit freely before generating audio."},
      {instructions + "Episode title:  Storms \nAuthor notes: Why? \n", "Storms",
       "Here is a draft take on Storms. Notes to cover: Why? Edit freely before generating audio."},
      {instructions + "Episode title: Pilot\nAuthor notes: \n", "Pilot",
       "Here is a draft take on Pilot. Edit freely before generating audio."},
  };
  for (const auto& c : cases) {
    Json j = draft("You write podcast episode scripts", c.user);
    EXPECT_EQ(j["title"], c.title) << c.user;
    EXPECT_EQ(j["segments"][1]["text"], c.main) << c.user;
    for (const auto& seg : j["segments"]) EXPECT_EQ(seg["provenance"], "built-in draft");
  }
}

TEST(HeuristicScript, SplitDraftHoldsTheFirst800Characters) {
  std::string short_text(300, 'a');
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += "\xC3\xA9";  // two bytes each
  Json s = draft("split", short_text);
  EXPECT_EQ(s["chapters"][0]["text"], short_text);
  EXPECT_EQ(s["chapters"][0]["title"], "Chapter 1");
  EXPECT_EQ(s["speakers"], Json::array({"Narrator"}));
  EXPECT_EQ(s["opening_credits"], "Opening credits");
  EXPECT_EQ(s["closing_credits"], "Closing credits");
  // The limit counts characters, not bytes: 800 characters of two bytes each make 1600 bytes. A
  // cut at 800 bytes would keep only 400 of them.
  EXPECT_EQ(draft("split", long_text)["chapters"][0]["text"].get<std::string>(), long_text.substr(0, 1600));
}

}  // namespace
}  // namespace qlm::llm
