/*
 * Tests reading a book aloud paragraph by paragraph: splitting text into paragraphs, gathering
 * them into sections from chapters or a manuscript, and speaking one paragraph into a cached wav.
 * The cache name depends on voice and trimmed text, and a cached file answers before the voice or
 * the engine is needed. The fixture's VoiceStudio supplies the project, the voices and the engine
 * port. Failed requests must leave no stray folders or files.
 */
#include "voices/listening.hpp"

#include <gtest/gtest.h>

#include "audio/measure.hpp"
#include "db/chapter.hpp"
#include "env_guard.hpp"
#include "tts/synthesis.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/uuid.hpp"
#include "voice_studio.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// A line is a paragraph of its own, so wrapped lines are not joined. Leading # marks go with or
// without a space after them, and trimming covers Unicode spaces such as U+00A0. A line without a
// letter or digit is dropped: of the five lines in the fourth row only "7" remains. Digits of
// other scripts count as well.
TEST(Listening, ParagraphLines) {
  struct Case {
    const char* text;
    std::vector<std::string> paragraphs;
  } cases[] = {
      {"One\nTwo\n\nThree", {"One", "Two", "Three"}},
      {"One\r\nTwo\r\n", {"One", "Two"}},
      {"# Heading\n## Sub heading\n#Tight", {"Heading", "Sub heading", "Tight"}},
      {"## # ##\n* * *\n---\n…\n  7  ", {"7"}},
      {"  \u00a0Indented\u2003\nwrapped line\ncontinues", {"Indented", "wrapped line", "continues"}},
      {"Été\n٣", {"Été", "٣"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(collect_paragraph_lines(c.text), c.paragraphs) << c.text;
}

TEST(Listening, CacheNameIsTheDigestOfVoiceAndText) {
  // The literal pins the way the name is made. If the digest or its 24 hex digits changed,
  // paragraphs already cached would no longer be found.
  EXPECT_EQ(listen_cache_stem("v1", "Hello there."), "b0fad7099c2d6aa7da10ceff");
  EXPECT_NE(listen_cache_stem("v2", "Hello there."), listen_cache_stem("v1", "Hello there."));
}

class ListenStudio : public ::testing::Test {
 protected:
  void add_chapter(int number, const std::string& title, const std::string& header, const std::string& text) {
    // The lock is released when this helper returns, so it is not held while the test calls
    // listen_sections.
    std::lock_guard lk(s_.state().db_lock);
    ASSERT_TRUE(s_.state().db.execute(
        "INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
        "VALUES (?1,?2,?3,?4,?5,?6,'split')",
        {new_uuid(), s_.project(), int64_t{number}, title, header, text}));
  }
  test::VoiceStudio s_;
};

TEST_F(ListenStudio, SectionsFromChaptersOrTheManuscript) {
  auto none = listen_sections(s_.state(), s_.project());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().what(), kImportFirst);

  // With no chapter rows the manuscript is the source, and it becomes a single section.
  ASSERT_TRUE(write_file(s_.data() / "projects" / s_.project() / "manuscript.txt",
                         "# Part One\nFirst line.\n\n## Two\nSecond line.\n"));
  auto whole = listen_sections(s_.state(), s_.project());
  ASSERT_TRUE(whole) << whole.error().what();
  EXPECT_EQ(json_dump(listen_sections_to_json(*whole)),
            R"([{"title":"Book","paragraphs":["Part One","First line.","Two","Second line."]}])");

  // Chapter 2 is inserted first to show that sections follow chapter_number and not insertion
  // order. Its spoken header is blank and adds no paragraph, whereas the header of chapter 1 is
  // trimmed and read first. The manuscript is still on disk, but chapters now take its place.
  add_chapter(2, "Later", "  ", "Only text.\n* * *\n");
  add_chapter(1, "First", "  Chapter One  ", "Line a\nLine b\nLine c");
  auto chapters = listen_sections(s_.state(), s_.project());
  ASSERT_TRUE(chapters) << chapters.error().what();
  ASSERT_EQ(chapters->size(), 2u);
  EXPECT_EQ(chapters->at(0).title, "First");
  EXPECT_EQ(chapters->at(0).paragraphs, (std::vector<std::string>{"Chapter One", "Line a", "Line b", "Line c"}));
  EXPECT_EQ(chapters->at(1).paragraphs, (std::vector<std::string>{"Only text."}));

  // The second id would lead out of the projects folder if it were joined to a path; it has to
  // fail as an unknown row, just like the first.
  for (std::string id : {"no-such-project", "../../voices"}) {
    auto unknown = listen_sections(s_.state(), id);
    ASSERT_FALSE(unknown) << id;
    EXPECT_EQ(unknown.error().what(), "Query returned no rows") << id;
  }
}

TEST_F(ListenStudio, RefusalsBuildNoFolder) {
  const std::string voice = s_.stock_voice("Narrator Warm");
  auto blank = speak_paragraph(s_.state(), s_.project(), voice, " \n\t ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().what(), kNothingToRead);
  // An id the store does not know never becomes a path, not even a folder outside.
  for (std::string id : {"nope", "../../escaped", "/tmp/elsewhere"}) {
    auto r = speak_paragraph(s_.state(), id, voice, "Hello.");
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().what(), "Query returned no rows");
  }
  EXPECT_FALSE(fs::exists(s_.data() / "escaped"));
  EXPECT_FALSE(fs::exists(s_.data() / "projects" / "nope"));
  auto no_voice = speak_paragraph(s_.state(), s_.project(), "no-such-voice", "Hello.");
  ASSERT_FALSE(no_voice);
  EXPECT_EQ(no_voice.error().what(), "Query returned no rows");
}

TEST_F(ListenStudio, SecondReadingComesFromTheCache) {
  if (!test::VoiceStudio::stock_engine_here()) GTEST_SKIP() << "the stock voice engine (flite, pocketsphinx) is not installed";
  const std::string voice = s_.stock_voice("Narrator Warm");
  auto first = speak_paragraph(s_.state(), s_.project(), voice, "The harbour was still at dawn.");
  ASSERT_TRUE(first) << first.error().what();
  const fs::path path = *first;
  EXPECT_EQ(path.parent_path(), s_.data() / "projects" / s_.project() / "listen");
  EXPECT_EQ(path.filename(), listen_cache_stem(voice, "The harbour was still at dawn.") + ".wav");
  auto seconds = probe_duration(path);
  ASSERT_TRUE(seconds);
  EXPECT_GT(*seconds, 1.0);
  // The finished file is the only one that may remain; a leftover with the part.wav ending would
  // mean an unfinished write. The path is copied because replace_extension changes its object in
  // place.
  EXPECT_FALSE(fs::exists(fs::path(path).replace_extension("part.wav")));
  const auto written = fs::last_write_time(path);

  // No engine and no voice any more: only the cache can answer.
  test::RefusingPort down;
  s_.engine_port(down.port());
  s_.delete_voice_row(voice);
  // The spaces and the newline around the text must be trimmed before the name is computed, or
  // this would miss the cache and fail on the deleted voice.
  auto second = speak_paragraph(s_.state(), s_.project(), voice, "  The harbour was still at dawn.\n");
  ASSERT_TRUE(second) << second.error().what();
  EXPECT_EQ(*second, *first);
  // The same path alone could also come from a new rendering; the unchanged write time shows that
  // the file was not written again.
  EXPECT_EQ(fs::last_write_time(path), written);
  // A text that is not cached needs the voice row, so this failure confirms that the row is gone
  // and that the reading above came from the cache.
  auto other = speak_paragraph(s_.state(), s_.project(), voice, "Another paragraph.");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().what(), "Query returned no rows");
}

TEST_F(ListenStudio, StockVoiceWithoutEngineIsReadByTheSystemVoice) {
  test::ScopedEnv cannot_start("QLM_SIDECAR_PYTHON", "/bin/false");  // the engine cannot start
  const std::string voice = s_.stock_voice("Narrator Neutral");
  auto r = speak_paragraph(s_.state(), s_.project(), voice, "Read by the system voice.");
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_TRUE(fs::is_regular_file(*r));
}

TEST_F(ListenStudio, ClonedVoiceIsNeverReadByAnotherVoice) {
  auto sample = s_.dir() / "sample.wav";
  ASSERT_TRUE(write_file(sample, "RIFF"));
  const std::string voice = s_.cloned_voice(sample.string());
  const fs::path listen = s_.data() / "projects" / s_.project() / "listen";
  {
    // The setting lasts only for this block, because the part below needs an engine that can
    // start.
    test::ScopedEnv cannot_start("QLM_SIDECAR_PYTHON", "/bin/false");  // the engine cannot start
    auto r = speak_paragraph(s_.state(), s_.project(), voice, "Mine to read.");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), kListenCloneEngineDown);
  }
  if (test::VoiceStudio::stock_engine_here()) {
    // A running engine that cannot clone says so plainly.
    s_.engine_port(test::free_port());
    auto r = speak_paragraph(s_.state(), s_.project(), voice, "Mine to read.");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), kListenNoCloner);
  }
  // is_empty throws when the path does not exist, so the listen folder must have been made by now,
  // but with no audio in it.
  EXPECT_TRUE(fs::is_empty(listen));
}

}  // namespace
}  // namespace qlm
