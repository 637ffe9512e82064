/*
 * Checks how a language model's answer becomes a chapter split. The first tests call the JSON
 * parser, the verbatim check and the prompt builders directly, with small inputs. The last group
 * runs split_with_model with a shell script in place of the local tool: the script prints a chosen
 * answer and logs its arguments, and the log then shows how many runs took place and with which
 * prompt. An answer counts there when it copies the book; a rewritten one is refused and the next
 * route is tried.
 */
#include "llm/llm_split.hpp"

#include <gtest/gtest.h>

#include "llm_test_support.hpp"
#include "test_support.hpp"

namespace qlm::llm {
namespace {

SplitChapter chapter(std::string title, std::string text) {
  SplitChapter c;
  c.title = std::move(title);
  c.text_content = std::move(text);
  return c;
}

// "w0 w1 ... w{n-1}" from `from` on, joined by single spaces.
std::string words(int from, int to) {
  std::string s;
  // The end is exclusive, so words(40, 43) gives "w40 w41 w42"; an empty or reversed range gives
  // an empty string.
  for (int i = from; i < to; ++i) s += (s.empty() ? "w" : " w") + std::to_string(i);
  return s;
}

TEST(ChaptersFromLlmJson, BuildsNumberedChaptersWithDefaults) {
  auto got = chapters_from_llm_json("p1", Json::parse(R"({"chapters":[{"text":"One."},{"title":"","text":"Two."}]})"));
  ASSERT_TRUE(got) << got.error().what();
  ASSERT_EQ(got->chapters.size(), 2u);
  const auto& a = got->chapters[0];
  EXPECT_EQ(a.title, "Chapter");
  EXPECT_EQ(a.spoken_header, "Chapter");
  EXPECT_EQ(a.chapter_number, 1);
  EXPECT_EQ(a.project_id, "p1");
  EXPECT_EQ(a.state, "split");
  EXPECT_EQ(a.id.size(), 36u);
  // An empty title is still a string and stays as given; the default is for the first chapter,
  // which has no title key.
  EXPECT_EQ(got->chapters[1].title, "");
  EXPECT_EQ(got->chapters[1].chapter_number, 2);
  EXPECT_NE(a.id, got->chapters[1].id);
  EXPECT_EQ(got->speakers, std::vector<std::string>{"Narrator"});
  EXPECT_EQ(got->opening_credits, "Opening credits");
  EXPECT_EQ(got->closing_credits, "Closing credits");
  EXPECT_EQ(got->method, "llm");
}

TEST(ChaptersFromLlmJson, SkipsBlankTextsButKeepsTheirPlaces) {
  auto got = chapters_from_llm_json(
      "p", Json::parse(R"({"chapters":[{"title":"A","text":"  \n"},"not an object",{"title":7,"text":"  Real.  "}],)"
                       R"("speakers":["Ann",3,"Bo"],"opening_credits":"","closing_credits":null})"));
  ASSERT_TRUE(got);
  ASSERT_EQ(got->chapters.size(), 1u);
  // The number is the place in the answer's array, not a count of kept chapters: the blank text
  // and the bare string use up 1 and 2, so the first real text is 3.
  EXPECT_EQ(got->chapters[0].chapter_number, 3);
  EXPECT_EQ(got->chapters[0].title, "Chapter");
  EXPECT_EQ(got->chapters[0].text_content, "  Real.  ");  // kept untrimmed
  EXPECT_EQ(got->speakers, (std::vector<std::string>{"Ann", "Bo"}));
  // An empty string counts as an answer and is kept, while null gives the default like a missing
  // key.
  EXPECT_EQ(got->opening_credits, "");
  EXPECT_EQ(got->closing_credits, "Closing credits");
}

TEST(ChaptersFromLlmJson, SpeakerListShapes) {
  auto empty = chapters_from_llm_json("p", Json::parse(R"({"chapters":[{"text":"x"}],"speakers":[]})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->speakers.empty());
  auto text = chapters_from_llm_json("p", Json::parse(R"({"chapters":[{"text":"x"}],"speakers":"Ann"})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->speakers, std::vector<std::string>{"Narrator"});
}

TEST(ChaptersFromLlmJson, RefusesAnswersWithoutChapters) {
  // There are two kinds of refusal: no array under "chapters" in a top-level object is "missing
  // chapters", while an array without any usable text is "LLM returned no chapters".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"chapters":"all of it"})", "missing chapters"},
      {R"({"speakers":[]})", "missing chapters"},
      {R"([{"text":"x"}])", "missing chapters"},
      {R"({"chapters":[]})", "LLM returned no chapters"},
      {R"({"chapters":[{"title":"A"},{"text":" "}]})", "LLM returned no chapters"},
  };
  for (const auto& [json, message] : cases) {
    auto got = chapters_from_llm_json("p", Json::parse(json));
    ASSERT_FALSE(got) << json;
    EXPECT_EQ(got.error().what(), message) << json;
  }
}

TEST(LlmSplitIsVerbatim, AcceptsOnlyCopiesThatCoverTheBook) {
  const std::string book = "Chapter One\n\nIt was a dark   night.\nThe end came.\n\nChapter Two\n\nMorning  broke slowly.";
  struct Case {
    const char* name;
    std::vector<SplitChapter> chapters;
    bool accepted;
  };
  // The book has 15 words, four of them in its two headings. Nine tenths means at least 14, so the
  // last case, with 11 words covered, falls short. Coverage alone is not enough: the case with one
  // changed word still matches 14 of 15, yet it is refused because that text is no longer a copy.
  const std::vector<Case> cases = {
      {"exact copy with titles from the book",
       {chapter("Chapter One", "It was a dark night.\nThe end came."), chapter("Chapter Two", "Morning broke slowly.")}, true},
      {"line breaks and spaces differ",
       {chapter("Chapter One", "It  was a\ndark night. The   end came."), chapter("Chapter Two", "Morning\nbroke slowly.")},
       true},
      {"headings inside the texts, invented titles",
       {chapter("Opening", "Chapter One It was a dark night. The end came."), chapter("Dawn", "Chapter Two Morning broke slowly.")},
       true},
      {"one changed word", {chapter("Chapter One", "It was a dark night. The end came."), chapter("Chapter Two", "Morning broke quickly.")},
       false},
      {"an empty chapter text", {chapter("Chapter One", book), chapter("Chapter Two", " \n ")}, false},
      {"no chapters", {}, false},
      {"invented titles do not cover the headings",  // 10 of 14 words
       {chapter("Opening", "It was a dark night. The end came."), chapter("Dawn", "Morning broke slowly.")}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(llm_split_is_verbatim(c.chapters, book), c.accepted) << c.name;
  EXPECT_FALSE(llm_split_is_verbatim({chapter("A", "x")}, " \n "));
}

TEST(LlmSplitIsVerbatim, NinetyPercentOfTheWordsMustBeCovered) {
  const std::string book = words(0, 1000);
  // The limit is inclusive: 899 of 1000 words is refused and 900 passes. The title "Invented" is
  // not in the book and adds nothing, whereas w999 lifts 899 to 900.
  EXPECT_FALSE(llm_split_is_verbatim({chapter("Invented", words(0, 899))}, book));
  EXPECT_TRUE(llm_split_is_verbatim({chapter("Invented", words(0, 900))}, book));
  // A title found in the book adds its words.
  EXPECT_TRUE(llm_split_is_verbatim({chapter("w999", words(0, 899))}, book));
}

TEST(LlmSplitIsVerbatim, EachPartOfTheBookCountsOnce) {
  const std::string book = words(0, 100);
  // Twice the first half, nothing of the second: as many words as the book, but half of it.
  EXPECT_FALSE(llm_split_is_verbatim({chapter("A", words(0, 50)), chapter("B", words(0, 50))}, book));
  EXPECT_FALSE(llm_split_is_verbatim({chapter("A", words(0, 60)), chapter("B", words(30, 80))}, book));  // 110 words given, 80 covered
  // Overlap does no harm by itself: 120 words are given, 20 of them twice, and together they cover
  // all 100.
  EXPECT_TRUE(llm_split_is_verbatim({chapter("A", words(0, 60)), chapter("B", words(40, 100))}, book));
}

TEST(SplitPrompts, ShapeTitleAuthorAndTheFirst12000Characters) {
  const std::string shape =
      R"({"chapters":[{"title":"...","text":"..."}],"speakers":["Narrator"],"opening_credits":"...","closing_credits":"..."})";
  EXPECT_EQ(split_user_prompt("Book", "Ann", "Text."),
            "Return JSON with shape:\n" + shape + "\n\nTitle: Book\nAuthor: Ann\n\nManuscript:\nText.\n");
  EXPECT_EQ(split_local_prompt("Book", "Ann", "Text."),
            "You are an audiobook production assistant. Split the manuscript into chapters.\n"
            "Return ONLY valid JSON with shape:\n" + shape + "\n\nTitle: Book\nAuthor: Ann\n\nManuscript:\nText.\n");
  std::string long_text;
  // Each of these characters takes two bytes in UTF-8, so the text is 26000 bytes long. The cut
  // counts characters: 12000 of them are the 24000 bytes expected below, where a cut by bytes
  // would keep half.
  for (int i = 0; i < 13000; ++i) long_text += "\xC3\xA9";
  std::string prompt = split_user_prompt("B", "A", long_text);
  EXPECT_TRUE(prompt.ends_with("Manuscript:\n" + long_text.substr(0, 24000) + "\n"));
}

class SplitWithModel : public ::testing::Test {
 protected:
  void SetUp() override { test::write_text(model_, "weights"); }
  GenerateOptions with_tool(std::optional<std::filesystem::path> tool) {
    GenerateOptions o;
    // Returning nullopt stands for a machine without the tool. The path is captured by value
    // because the options outlive this call.
    o.find_tool = [tool] { return tool; };
    return o;
  }
  const std::string book_ = "Chapter One\n\nIt was a dark night.\n\nChapter Two\n\nMorning broke.";
  // A word stands before the brace, so the JSON has to be found inside other text. Titles and
  // texts together cover all 11 words of book_.
  const std::string verbatim_ =
      R"(Here: {"chapters":[{"title":"Chapter One","text":"It was a dark night."},)"
      R"({"title":"Chapter Two","text":"Morning broke."}],"speakers":["Narrator","Ann"]})";
  const std::string rewritten_ = R"({"chapters":[{"title":"One","text":"A dark night it was."}]})";
  test::ScopedEnv env_{test::cleared_llm_env()};
  test::TempDir dir_;
  // Must stay below dir_: members are initialised in declaration order, and this one is built from
  // it.
  std::filesystem::path model_ = dir_ / "model.gguf";
};

TEST_F(SplitWithModel, VerbatimAnswerOfTheClientIsTaken) {
  auto tool = test::make_llama_standin(dir_.path(), verbatim_);
  auto got = split_with_model("p", "Book", "Ann", book_, model_, std::nullopt, with_tool(tool));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->method, "llama.cpp");
  ASSERT_EQ(got->chapters.size(), 2u);
  EXPECT_EQ(got->chapters[1].title, "Chapter Two");
  EXPECT_EQ(got->chapters[1].text_content, "Morning broke.");
  EXPECT_EQ(got->chapters[1].project_id, "p");
  EXPECT_EQ(got->speakers, (std::vector<std::string>{"Narrator", "Ann"}));
  auto runs = test::standin_runs(dir_.path());
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0][3], std::string(kSplitSystemPrompt) + "\nReturn ONLY valid JSON. No markdown fences.\n\n" +
                            split_user_prompt("Book", "Ann", book_) + "\n");
}

TEST_F(SplitWithModel, RewrittenAnswerFallsToTheDirectLocalRun) {
  // The script prints the verbatim answer only when 2048 is among its arguments, so the first run
  // gets the rewritten one.
  auto tool = test::make_llama_standin(dir_.path(), rewritten_, 0, verbatim_);
  auto got = split_with_model("p", "Book", "Ann", book_, model_, std::nullopt, with_tool(tool));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->method, "llama.cpp");
  auto runs = test::standin_runs(dir_.path());
  // Both routes report the same method, so the number of runs is what tells them apart.
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[1], (std::vector<std::string>{"-m", model_.string(), "-p", split_local_prompt("Book", "Ann", book_),
                                               "-n", "2048", "--temp", "0.2", "--no-display-prompt", "-st"}));
}

TEST_F(SplitWithModel, NothingAcceptedGivesNoSplit) {
  auto tool = test::make_llama_standin(dir_.path(), rewritten_);
  EXPECT_FALSE(split_with_model("p", "Book", "Ann", book_, model_, std::nullopt, with_tool(tool)));
  // No model and no gateway: nothing is asked.
  EXPECT_FALSE(split_with_model("p", "Book", "Ann", book_, std::nullopt, std::nullopt, with_tool(tool)));
  // Both runs belong to the first call, the client's and then the direct one; the call without a
  // model added none.
  EXPECT_EQ(test::standin_runs(dir_.path()).size(), 2u);
  // The built-in draft is never a verbatim split.
  EXPECT_FALSE(split_with_model("p", "Book", "Ann", book_, model_, std::nullopt, with_tool(std::nullopt)));
}

TEST_F(SplitWithModel, GatewaySplitCarriesTheNoteInItsMethod) {
  test::LoopbackServer server;
  server.http().Post("/v1/chat/completions", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(Json{{"choices", Json::array({Json{{"message", Json{{"content", verbatim_}}}}})}}.dump(),
                    "application/json");
  });
  server.start();
  // Prints nothing and exits with 2, so the local attempt fails and the gateway has to answer.
  auto failing = test::make_llama_standin(dir_.path(), "", 2);
  GatewayConfig gateway{server.url(), "k", "m"};
  auto got = split_with_model("p", "Book", "Ann", book_, model_, gateway, with_tool(failing));
  ASSERT_TRUE(got);
  // The method names the gateway's model and then why the local tool gave no result, so the
  // fallback stays visible to the caller.
  EXPECT_EQ(got->method, "helvaner:m — local llama.cpp failed: llama.cpp invocation failed");
}

}  // namespace
}  // namespace qlm::llm
