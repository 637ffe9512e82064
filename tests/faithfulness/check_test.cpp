// The manuscript check of a chapter: re-listening to missed stretches; a real narration
// (flite through the stock voice engine) heard by the real recogniser, whole and with its
// second sentence cut out, and passages of figures and of British spelling read correctly;
// and, with a stand-in engine, the consent it records, the recording that changes under
// it, a recording that is gone, and the database staying free while speech is recognised.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/events.hpp"
#include "audio/measure.hpp"
#include "check_fixture.hpp"
#include "comma_locale.hpp"
#include "env_guard.hpp"
#include "faithfulness/check.hpp"
#include "faithfulness/check_report.hpp"
#include "free_port.hpp"
#include "stand_in_engine.hpp"
#include "tts/engine_process.hpp"
#include "tts/synthesis.hpp"
#include "tts/text_prep.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace qlm::faithfulness {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// ---- Re-listening, with clips heard by a stand-in.

struct Call {
  // One request to hear a clip: `k` numbers the run of missed words, counted from the end of the
  // text, and the clip is given in seconds.
  size_t k;
  double start, length;
};

// The words are all different, so an alignment has one possible answer. After 26 the list starts
// again with a suffix: word 26 is "alphax1".
std::vector<std::string> nato(size_t n) {
  static const char* w[] = {"alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
                            "juliett", "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo",
                            "sierra", "tango", "uniform", "victor", "whiskey", "xray", "yankee", "zulu"};
  std::vector<std::string> out;
  for (size_t i = 0; i < n; ++i) out.push_back(i < 26 ? w[i] : fmt::format("{}{}", w[i % 26], "x" + std::to_string(i / 26)));
  return out;
}

// `reference` without the words at `drop`, one second per word.
void heard_without(const std::vector<std::string>& reference, const std::vector<size_t>& drop,
                   std::vector<std::string>& heard, std::vector<TimePair>& times) {
  for (size_t i = 0; i < reference.size(); ++i) {
    if (std::find(drop.begin(), drop.end(), i) != drop.end()) continue;
    // The time comes from the words heard so far, so it must be added before the word itself. A
    // dropped word leaves no pause: what follows it moves up by a second.
    times.emplace_back(static_cast<double>(heard.size()), heard.size() + 0.5);
    heard.push_back(reference[i]);
  }
}

TEST(Relistening, MissesUpToSevenWordsApartShareOneRun) {
  struct Case {
    std::vector<size_t> drop;
    size_t calls;
  };
  // Drops at 3 and 11 leave seven words between them (4 to 10) and share one run; drops at 3 and
  // 12 leave eight and become two. With nothing missed, no clip is asked for.
  const Case cases[] = {{{3, 11}, 1}, {{3, 12}, 2}, {{3}, 1}, {{}, 0}};
  for (const auto& c : cases) {
    const auto reference = nato(20);
    std::vector<std::string> heard;
    std::vector<TimePair> times;
    heard_without(reference, c.drop, heard, times);
    std::vector<Call> calls;
    relisten_missed_runs(reference, heard, times, [&](size_t k, double s, double l) -> std::optional<ClipTranscript> {
      calls.push_back({k, s, l});
      // Answering with nothing leaves the transcript as it was, so the test sees just how many
      // clips were asked for.
      return std::nullopt;
    });
    EXPECT_EQ(calls.size(), c.calls) << c.drop.size();
  }
}

TEST(Relistening, LongStretchesAreSkippedAndOnlySixtyRunsAreExamined) {
  // 61 single-word runs, 9 words apart: the earliest is never examined.
  auto reference = nato(61 * 9 + 4);
  std::vector<size_t> drop;
  // Misses at 2, 11, 20 and so on have eight heard words between them, one too many to share a
  // run.
  for (size_t r = 0; r < 61; ++r) drop.push_back(2 + 9 * r);
  std::vector<std::string> heard;
  std::vector<TimePair> times;
  heard_without(reference, drop, heard, times);
  std::vector<Call> calls;
  relisten_missed_runs(reference, heard, times, [&](size_t k, double s, double l) -> std::optional<ClipTranscript> {
    calls.push_back({k, s, l});
    return std::nullopt;
  });
  ASSERT_EQ(calls.size(), 60u);
  // Runs are taken from the end of the text backwards, so k = 0 is the last run and k = 59 the
  // second. For that one, the word before the miss (word 10) is the tenth heard and starts at 9 s.
  EXPECT_EQ(calls.front().k, 0u);
  EXPECT_EQ(calls.back().k, 59u);
  EXPECT_DOUBLE_EQ(calls.back().start, 6.0);  // the second run (from 3 s before 9 s), not the first (from 0)

  // Anchors 41 s apart: the last run is skipped, and the next one examined is k = 1.
  reference = nato(20);
  heard.clear();
  times.clear();
  heard_without(reference, {3, 15}, heard, times);
  times[14].second = times[13].first + 41.0;  // the word after the last miss ends late
  // Moves the words behind the stretched one past its new end at 54 s, so the times stay in order.
  for (size_t i = 15; i < times.size(); ++i) times[i] = {50.0 + i, 50.5 + i};
  calls.clear();
  relisten_missed_runs(reference, heard, times, [&](size_t k, double s, double l) -> std::optional<ClipTranscript> {
    calls.push_back({k, s, l});
    return std::nullopt;
  });
  ASSERT_EQ(calls.size(), 1u);
  // The skipped run still uses up its number, so the first clip asked for has k = 1.
  EXPECT_EQ(calls[0].k, 1u);
  EXPECT_DOUBLE_EQ(calls[0].start, 0.0);           // max(2 - 3, 0)
  EXPECT_DOUBLE_EQ(calls[0].length, 3.5 + 3.0);    // to the after anchor's end, plus 3 s
}

TEST(Relistening, WordsFoundInAClipGoRightAfterTheLastExactWordBeforeTheRun) {
  const auto reference = nato(6);
  std::vector<std::string> heard = {"alpha", "bravo", "echo", "foxtrot"};
  std::vector<TimePair> times = {{0, 1}, {1, 2}, {4, 5}, {5, 6}};
  relisten_missed_runs(reference, heard, times, [&](size_t, double, double) -> std::optional<ClipTranscript> {
    // The clip starts at max(1 - 3, 0) = 0 s, so its times are also the chapter's times. It
    // repeats the known words on both sides and adds a stray "um"; just "charlie" and "delta" may
    // be taken over, with the times they had in the clip.
    return ClipTranscript{{"um", "bravo", "charlie", "delta", "echo"}, {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}}, ""};
  });
  EXPECT_EQ(heard, (std::vector<std::string>{"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"}));
  EXPECT_EQ(times, (std::vector<TimePair>{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}}));
}

TEST(HeaderHeard, FromTheFirstWordHeardToTheEndOfTheHeadersLastWord) {
  // "chapter one the storm arrives", then the passage; the words heard one second apart.
  const std::vector<std::string> reference = {"chapter", "one", "the", "storm", "arrives", "rain", "hammered", "on",
                                              "old", "shutters"};
  auto at = [](std::vector<std::string> heard) {
    // Word i runs from 2 + i to 2.8 + i seconds. With all five header words heard, the fifth ends
    // at 6.8 and the first begins at 2.0, which gives 4.8; with one inner word missed the last
    // ends at 5.8, giving 3.8.
    std::vector<TimePair> times;
    for (size_t i = 0; i < heard.size(); ++i) times.emplace_back(2.0 + i, 2.8 + i);
    return std::pair{heard, times};
  };
  struct Case {
    const char* what;
    std::vector<std::string> heard;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"all heard", {"chapter", "one", "the", "storm", "arrives", "rain", "hammered", "on", "old", "shutters"}, 4.8},
      {"the first word misheard still starts it",
       {"captor", "one", "the", "storm", "arrives", "rain", "hammered", "on", "old", "shutters"}, 4.8},
      {"a word inside the header missed", {"chapter", "one", "storm", "arrives", "rain", "hammered", "on", "old"}, 3.8},
      {"the last word near", {"chapter", "one", "the", "storm", "arrive", "rain", "hammered", "on", "old"}, 4.8},
      {"the last word missed", {"chapter", "one", "the", "storm", "rain", "hammered", "on", "old", "shutters"},
       std::nullopt},
      {"the last word another word", {"chapter", "one", "the", "storm", "tomato", "rain", "hammered", "on", "old"},
       std::nullopt},
      {"nothing heard", {}, std::nullopt},
  };
  // The length depends on the header's last word: an exact or near match gives a result, while a
  // missed or different word gives none, even if the rest of the header was heard.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto [heard, times] = at(c.heard);
    const auto got = header_seconds_heard(5, reference, heard, times);
    // Checked as an assertion because the comparison below reads both values.
    ASSERT_EQ(got.has_value(), c.seconds.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.seconds, 1e-9);
    }
  }
  auto [heard, times] = at(reference);
  EXPECT_EQ(header_seconds_heard(0, reference, heard, times), std::nullopt);  // no header
  // One time fewer than words: the function gives no answer rather than measuring with times that
  // may belong to other words.
  times.pop_back();
  EXPECT_EQ(header_seconds_heard(5, reference, heard, times), std::nullopt);  // times not paired with words
}

// Three passages of one sentence each. The heard text has the same words without capitals or full
// stops, so a check of it passes.
const char* kShortText = "The boat left at dawn.\n\nGulls followed it out.\n\nMartha watched from the wall.";
const char* kShortHeard = "the boat left at dawn gulls followed it out martha watched from the wall";

class StandInCheck : public test::CheckStudio {
 protected:
  void start(std::chrono::milliseconds delay) {
    engine = std::make_unique<test::StandInEngine>(kShortHeard, delay);
    state->engine = std::make_shared<VoiceEngineHandle>(tmp.path() / "data" / "models", engine->port());
    test::use_stand_in(*state->engine, engine->port());
    recording = tmp.path() / "01.wav";
    ASSERT_TRUE(write_file(recording, "RIFF"));
  }
  // Reads the row afresh, so changes made to the chapter through `exec` are in the result. An
  // unknown id fails the test and gives a default Chapter.
  Chapter chapter_row(const std::string& id) {
    std::lock_guard lk(state->db_lock);
    auto c = get_chapter(state->db, id);
    EXPECT_TRUE(c);
    return c.value_or(Chapter{});
  }
  void add_voice(const std::string& id, const std::string& name, const std::string& consent) {
    exec("INSERT INTO voices (id, name, source, engine, is_stock, created_at, consent_confirmed_at) "
         "VALUES (?1, ?2, 'user-cloned', 'chatterbox', 0, 't', ?3)",
         {id, name, consent});
  }
  std::unique_ptr<test::StandInEngine> engine;
  fs::path recording;
};

TEST_F(StandInCheck, TheDatabaseStaysFreeWhileSpeechIsRecognised) {
  // Long enough for the project list to be asked for and answered while the recognition is still
  // going on.
  start(1500ms);
  const std::string id = add_chapter(1, kShortText, "", recording.string());
  const Chapter chapter = chapter_row(id);
  // The lambda refers to `chapter` on the stack. If an assertion below ends the test early, the
  // future's destructor waits for the check to finish, so those references stay valid.
  auto check = std::async(std::launch::async, [&] { return run_faithfulness_check(*state, chapter, recording, "x"); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!engine->transcribing && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  // Guards against a check that never reaches the recogniser: the wait above gives up after ten
  // seconds, and the timing below would then prove nothing.
  ASSERT_TRUE(engine->transcribing.load());
  const auto before = std::chrono::steady_clock::now();
  auto projects = list_projects(*state);
  const auto waited = std::chrono::steady_clock::now() - before;
  ASSERT_TRUE(projects);
  EXPECT_EQ(projects->size(), 1u);
  // The flag is read after the list has come back, so it shows that the whole query fitted inside
  // the recognition. The time limit alone could not tell that from a recognition that had already
  // ended.
  EXPECT_TRUE(engine->transcribing.load()) << "the project list waited for the recognition";
  EXPECT_LT(waited, 500ms);
  auto outcome = check.get();
  ASSERT_TRUE(outcome) << outcome.error().what();
  EXPECT_TRUE(outcome->passed);
  EXPECT_EQ(outcome->asr_engine, "stand-in");
  // The "x" is the engine name handed to the check above, stored as given.
  EXPECT_EQ(one("SELECT tts_device || ' ' || tts_engine FROM chapter_qc"), "cpu x");
}

TEST_F(StandInCheck, ARecordingReplacedDuringTheCheckKeepsItsRecords) {
  start(600ms);
  const std::string id = add_chapter(1, kShortText, "", recording.string());
  const Chapter chapter = chapter_row(id);
  // A narration renames a new recording into place while the old one is being heard.
  engine->while_transcribing = [&] {
    const fs::path fresh = tmp.path() / "new.wav";
    (void)write_file(fresh, "RIFF new take");
    // The rename puts another file under the same path, so a check that looked just at whether the
    // path exists would notice nothing.
    fs::rename(fresh, recording);
  };
  auto outcome = run_faithfulness_check(*state, chapter, recording, std::nullopt);
  // The replaced recording makes the check fail as a whole, and no row is written: the words heard
  // belong to a take that is no longer there.
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().what(), kRecordingChangedDuringCheck);
  EXPECT_EQ(one("SELECT COUNT(*) FROM chapter_qc"), "0");
  EXPECT_EQ(one("SELECT COUNT(*) FROM studio_qc"), "0");

  // Heard again, unchanged, it is stored.
  engine->while_transcribing = nullptr;
  // The path now holds the new take. With the callback cleared it stays the same file from start
  // to end, so this check may store its result.
  ASSERT_TRUE(run_faithfulness_check(*state, chapter, recording, std::nullopt));
  EXPECT_EQ(one("SELECT COUNT(*) FROM chapter_qc"), "1");
}

TEST_F(StandInCheck, ConsentComesFromTheVoiceThatNarratedByItsId) {
  start(0ms);
  // Both voices are called "Alex", so a lookup by name could pick the wrong consent date; the id
  // is what tells them apart.
  add_voice("v-old", "Alex", "2025-01-01T00:00:00+00:00");
  add_voice("v-new", "Alex", "2026-02-02T00:00:00+00:00");
  struct Case {
    std::optional<std::string> voice, audio_voice;
    std::string stored;
  };
  // The voice stored with the recording comes first, and the chapter's own choice is used when the
  // recording has none. In the second case the chapter says v-old and the recording v-new, and
  // v-new is stored.
  const Case cases[] = {
      {"v-new", "v-new", "v-new Alex 2026-02-02T00:00:00+00:00"},
      {"v-old", "v-new", "v-new Alex 2026-02-02T00:00:00+00:00"},  // the recording's voice, not the chapter's newer choice
      {"v-new", std::nullopt, "v-new Alex 2026-02-02T00:00:00+00:00"},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = add_chapter(++n, kShortText, "", recording.string());
    exec("UPDATE chapters SET voice_id=?1, audio_voice_id=?2 WHERE id=?3",
         {db::opt_text(c.voice), db::opt_text(c.audio_voice), id});
    // The row is read after the UPDATE, so the check sees the voice ids just written. Each case
    // has a chapter of its own, which keeps the stored rows apart.
    ASSERT_TRUE(run_faithfulness_check(*state, chapter_row(id), recording, std::nullopt));
    EXPECT_EQ(one("SELECT voice_id || ' ' || voice_name || ' ' || consent_confirmed_at FROM chapter_qc "
                  "WHERE chapter_id=?1",
                  {id}),
              c.stored);
  }
}

TEST_F(StandInCheck, TheHeaderAsHeardIsKeptWithTheCheckAndGoesWithTheRecording) {
  start(0ms);
  // The new engine is built before the old one is destroyed, so it has a different port and the
  // handle has to be pointed at it again.
  engine = std::make_unique<test::StandInEngine>(std::string("chapter two ") + kShortHeard, 0ms);
  test::use_stand_in(*state->engine, engine->port());
  const std::string id = add_chapter(2, kShortText, "Chapter two", recording.string());
  ASSERT_TRUE(run_faithfulness_check(*state, chapter_row(id), recording, std::nullopt));
  {
    // The block releases the lock before the next check, which needs the database itself. The -1.0
    // makes an absent value fail the comparison instead of ending the test.
    std::lock_guard lk(state->db_lock);
    // "chapter" from 0 s, "two" ending at 1.8 s.
    EXPECT_NEAR(heard_header_seconds(state->db, id).value().value_or(-1.0), 1.8, 1e-9);
  }
  // A check that hears no header's end leaves none from the recording before.
  engine = std::make_unique<test::StandInEngine>(kShortHeard, 0ms);
  test::use_stand_in(*state->engine, engine->port());
  ASSERT_TRUE(run_faithfulness_check(*state, chapter_row(id), recording, std::nullopt));
  std::lock_guard lk(state->db_lock);
  // The second check heard no header, so the 1.8 s of the first must not survive it: that length
  // would describe words the newer result does not contain.
  EXPECT_EQ(heard_header_seconds(state->db, id).value(), std::nullopt);
  // An unknown chapter gives an empty value and not an error, the same answer as for a chapter
  // whose header was not heard.
  EXPECT_EQ(heard_header_seconds(state->db, "no-such-chapter").value(), std::nullopt);
}

TEST_F(StandInCheck, AMissingRecordingIsAStoredUnavailableCheck) {
  start(0ms);
  const std::string id = add_chapter(4, kShortText, "", (tmp.path() / "gone.wav").string());
  // The path passed in decides what is heard, not the one in the chapter's row, which already
  // names the absent file. This first check supplies the rows whose removal is tested below.
  ASSERT_TRUE(run_faithfulness_check(*state, chapter_row(id), recording, std::nullopt));  // passage rows exist
  EXPECT_EQ(one("SELECT COUNT(*) FROM span_qc"), "3");
  auto outcome = run_faithfulness_check(*state, chapter_row(id), tmp.path() / "gone.wav", std::nullopt);
  // Unlike a recording replaced midway, an absent one is a result and not an error: it is stored
  // with its reason, without a mean and without passages.
  ASSERT_TRUE(outcome) << outcome.error().what();
  EXPECT_FALSE(outcome->passed);
  EXPECT_FALSE(outcome->mean_wer);
  EXPECT_TRUE(outcome->spans.empty());
  EXPECT_EQ(outcome->asr_error, "audio file is missing: " + (tmp.path() / "gone.wav").string());
  EXPECT_EQ(outcome->summary, "Faithfulness check unavailable for Ch. 4: " + *outcome->asr_error);
  // Storing the unavailable check removed the three passage rows of the one before.
  EXPECT_EQ(one("SELECT COUNT(*) FROM span_qc"), "0");
  EXPECT_EQ(one("SELECT COALESCE(mean_wer, 'none') FROM chapter_qc"), "none");
  const Json j = serialize_chapter_qc(*outcome);
  // No engine heard anything, so its key is left out of the JSON altogether, while the mean stays
  // present as null.
  EXPECT_FALSE(j.contains("asr_engine"));
  EXPECT_TRUE(j["mean_wer"].is_null());
}

// ---- Real narration and the real recogniser.

const std::vector<std::vector<std::string>> kParagraphs = {
    {"The harbour town woke slowly on the first cold morning of the year.",
     "Fishing boats rocked against the old stone wall while gulls circled over the market."},
    {"Martha opened the bakery at six, as she had done for forty years.",
     "The smell of warm bread drifted down the narrow street toward the water."},
    {"A young teacher walked past with a bundle of books under her arm.",
     "She stopped to buy a loaf and asked whether the ferry would run in such a wind."}};

class RealNarration : public test::CheckStudio {
 protected:
  void SetUp() override {
    test::CheckStudio::SetUp();
    // Skipping in SetUp also skips the test body, but TearDown still runs.
    if (!stock_engine_interpreter()) GTEST_SKIP() << "the stock voice engine (flite, pocketsphinx) is not installed";
    // This makes the handle without starting the engine; each test starts it with
    // `ensure_voice_engine` while holding the engine's lock.
    state->engine = std::make_shared<VoiceEngineHandle>(tmp.path() / "data" / "models", test::free_port());
  }
  void TearDown() override {
    // SetUp may have stopped before the state or the engine handle existed.
    if (!state || !state->engine) return;
    std::lock_guard lk(state->engine->lock);
    stop_voice_engine(*state->engine);
  }
  // Runs one command that overwrites its output. A failure is recorded with the program's own
  // error text and also returned, so that the caller can stop before using a file that was not
  // written.
  bool ffmpeg(std::vector<std::string> args) {
    ProcessSpec p;
    p.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error"};
    p.argv.insert(p.argv.end(), args.begin(), args.end());
    auto r = run_process(p);
    EXPECT_TRUE(r && r->success()) << (r ? r->err : r.error().what());
    return r && r->success();
  }
  // A member, so it takes effect when the fixture is built, before SetUp reads the configuration.
  // The destructor comes after TearDown, so the engine is stopped under the same settings.
  test::ScopedEnv env{{{"QLM_SIDECAR_PYTHON", "/usr/bin/python3"}, {"QLM_TTS_ENGINE", std::nullopt}}};
};

TEST_F(RealNarration, ASentenceCutOutIsFoundMissingNearItsPlace) {
  // Every sentence narrated on its own, so the cut can be made exactly where sentence two is.
  std::vector<fs::path> parts;
  std::vector<double> lengths;
  {
    // Held for all the sentences and released at the end of the block, before the checks below
    // turn to the same engine.
    std::lock_guard lk(state->engine->lock);
    ASSERT_TRUE(ensure_voice_engine(*state->engine, voice_engine_script_path()));
    for (const auto& paragraph : kParagraphs)
      for (const auto& sentence : paragraph) {
        SynthRequest req;
        req.text = sentence;
        req.voice_name = "Narrator Neutral";
        req.model = "nano";
        // The file number is the count of parts so far, s0.wav to s5.wav, so it has to be formed
        // before the part is added.
        req.output_path = (tmp.path() / fmt::format("s{}.wav", parts.size())).string();
        auto spoken = engine_synthesize(state->engine->link(), req);
        ASSERT_TRUE(spoken && spoken->ok) << (spoken ? spoken->message : spoken.error().what());
        // The measured lengths and the expected results belong to flite's reading, so another
        // engine ends the test as skipped.
        if (spoken->engine != "flite") GTEST_SKIP() << "stock voices come from " << spoken->engine;
        parts.push_back(req.output_path);
        lengths.push_back(probe_duration(parts.back()).value_or(0.0));
      }
  }
  // The clean recording: the six sentences with a pause after each (longer between
  // paragraphs), as one mono 22.05 kHz file.
  std::vector<std::string> args;
  std::string filter;
  for (size_t i = 0; i < parts.size(); ++i) {
    args.insert(args.end(), {"-i", parts[i].string()});
    // Odd positions are the second sentence of a paragraph and get the longer pause: 0.5, 0.9,
    // 0.5, 0.9 and so on.
    const double pad = i % 2 == 1 ? 0.9 : 0.5;
    // Each input is brought to one sample rate and channel layout, because concat joins streams of
    // the same format. The silence is added to the end of the sentence.
    filter += fmt::format("[{}:a]aformat=sample_rates=22050:channel_layouts=mono,apad=pad_dur={}[p{}];", i, pad, i);
  }
  for (size_t i = 0; i < parts.size(); ++i) filter += fmt::format("[p{}]", i);
  filter += fmt::format("concat=n={}:v=0:a=1[out]", parts.size());
  const fs::path clean = tmp.path() / "clean.wav", cut = tmp.path() / "cut.wav";
  args.insert(args.end(), {"-filter_complex", filter, "-map", "[out]", clean.string()});
  ASSERT_TRUE(ffmpeg(args));
  // The part to remove is sentence two with the pause after it, while the pause after sentence one
  // stays. With lengths of 4.0 and 5.0 s it would run from 4.5 to 10.4 s.
  const double two_starts = lengths[0] + 0.5, two_ends = two_starts + lengths[1] + 0.9;
  // The second piece keeps its old timestamps after trimming, so asetpts sets them back to zero
  // before the two are joined.
  ASSERT_TRUE(ffmpeg({"-i", clean.string(), "-filter_complex",
                      fmt::format("[0:a]atrim=0:{0:.3f}[a];[0:a]atrim=start={1:.3f},asetpts=PTS-STARTPTS[b];"
                                  "[a][b]concat=n=2:v=0:a=1[out]",
                                  two_starts, two_ends),
                      "-map", "[out]", cut.string()}));

  std::string text;
  // Sentences are joined by a space and paragraphs by a blank line, giving three passages of two
  // sentences. Both chapters get this same full text; just their recordings differ.
  for (const auto& paragraph : kParagraphs) text += (text.empty() ? "" : "\n\n") + paragraph[0] + " " + paragraph[1];
  const std::string whole = add_chapter(1, text, "", clean.string());
  const std::string missing = add_chapter(2, text, "", cut.string());
  Chapter a, b;
  {
    std::lock_guard lk(state->db_lock);
    a = *get_chapter(state->db, whole);
    b = *get_chapter(state->db, missing);
  }

  auto matched = run_faithfulness_check(*state, a, clean, "flite");
  ASSERT_TRUE(matched) << matched.error().what();
  std::cout << "[ clean: mean WER " << matched->mean_wer.value_or(-1) << ", " << matched->summary << " ]\n";
  // The control for the cut below: the same voice and text pass when complete, so a missing
  // sentence found later comes from the cut and not from mishearing.
  EXPECT_TRUE(matched->passed) << json_dump(serialize_chapter_qc(*matched));
  EXPECT_EQ(matched->missing_sentence_count, 0);

  auto found = run_faithfulness_check(*state, b, cut, "flite");
  ASSERT_TRUE(found) << found.error().what();
  std::cout << "[ cut: mean WER " << found->mean_wer.value_or(-1) << ", " << found->summary << " ]\n";
  EXPECT_EQ(found->missing_sentence_count, 1) << json_dump(serialize_chapter_qc(*found));
  ASSERT_EQ(found->spans.size(), 3u);
  ASSERT_EQ(found->spans[0].missing_sentences, std::vector<std::string>{kParagraphs[0][1]});
  // An assertion, because the place is optional and is read on the next line.
  ASSERT_TRUE(found->spans[0].missing_sentence_at[0]);
  // In the cut recording the sentence would have begun where the first piece ends. The search goes
  // by the words heard around the gap, so the place may be up to 1.5 s off.
  EXPECT_NEAR(*found->spans[0].missing_sentence_at[0], two_starts, 1.5);
  EXPECT_FALSE(found->passed);
  // The damage stays in its own passage: those after the cut still pass although their words now
  // come earlier in the recording.
  EXPECT_TRUE(found->spans[1].passed);
  EXPECT_TRUE(found->spans[2].passed);

  EXPECT_EQ(one("SELECT COUNT(*) FROM chapter_qc WHERE chapter_id=?1", {missing}), "1");
  EXPECT_EQ(one("SELECT COUNT(*) FROM span_qc WHERE chapter_id=?1", {missing}), "3");
  EXPECT_EQ(one("SELECT COUNT(*) FROM studio_qc WHERE chapter_id=?1", {missing}), "1");
  EXPECT_EQ(one("SELECT missing_sentence_count || ' ' || tts_engine FROM chapter_qc WHERE chapter_id=?1", {missing}),
            "1 flite");

  // Under a desktop language that writes decimals with a comma, the recogniser's times and
  // the pauses ffmpeg reports are read as under C: the same passages, places and scores.
  test::CommaDecimals comma;
  // Everything above has been checked by now; skipping leaves out just the comparison under the
  // other locale.
  if (!comma.active()) GTEST_SKIP() << "no comma-decimal locale could be made (localedef)";
  auto again = run_faithfulness_check(*state, b, cut, "flite");
  ASSERT_TRUE(again) << again.error().what();
  EXPECT_EQ(again->summary, found->summary);
  // Equality without a tolerance: the same recording is heard again, so a number cut off at its
  // decimal point would show as a different score or place.
  EXPECT_EQ(again->mean_wer, found->mean_wer);
  ASSERT_EQ(again->spans.size(), found->spans.size());
  for (size_t i = 0; i < found->spans.size(); ++i) {
    EXPECT_EQ(again->spans[i].wer, found->spans[i].wer) << i;
    EXPECT_EQ(again->spans[i].missing_sentences, found->spans[i].missing_sentences) << i;
    EXPECT_EQ(again->spans[i].missing_sentence_at, found->spans[i].missing_sentence_at) << i;
  }
}

// A chapter long enough to be heard in several pieces, read with one sentence left out: the
// page's events show the fraction of the recording heard rising piece by piece, then the
// confirmation of the missing sentence as a stage of its own.
TEST_F(RealNarration, ALongChaptersProgressRisesAsItIsHeardAndConfirmingIsItsOwnStage) {
  const std::vector<std::string> sentences = {
      "The harbour town woke slowly on the first cold morning of the year.",
      "Fishing boats rocked against the old stone wall while gulls circled over the market.",
      "Martha opened the bakery at six, as she had done for forty years.",
      "The smell of warm bread drifted down the narrow street toward the water.",
      "A young teacher walked past with a bundle of books under her arm.",
      "She stopped to buy a loaf and asked whether the ferry would run in such a wind.",
      "Nobody could say, because the harbour master had not yet raised his flag.",
      "Out on the point the lighthouse keeper was climbing down for his breakfast.",
      "He had watched a cargo ship pass in the night, low in the water and very slow.",
      "By nine the rain had started, thin at first and then heavy enough to drum on the roofs.",
      "Children ran to school with their coats held over their heads.",
      "The ferry left at last, an hour late, carrying the teacher and two farmers with their dogs.",
      "Martha watched it go from her window and began to knead the second batch of dough.",
      "In the evening the wind dropped, and the whole town came out to look at the calm sea."};
  // The seventh sentence, which opens the fourth passage. It has speech on both sides, so the gap
  // lies inside the recording and not at an end.
  const size_t left_out = 6;
  std::string text, spoken;
  for (size_t i = 0; i < sentences.size(); ++i) {
    // Even positions start a new passage and odd ones continue it, so 14 sentences make seven
    // passages. `spoken` is one run of text without the sentence left out.
    text += (i == 0 ? "" : i % 2 == 0 ? "\n\n" : " ") + sentences[i];
    if (i != left_out) spoken += (spoken.empty() ? "" : " ") + sentences[i];
  }
  const fs::path wav = tmp.path() / "long.wav";
  {
    std::lock_guard lk(state->engine->lock);
    ASSERT_TRUE(ensure_voice_engine(*state->engine, voice_engine_script_path()));
    SynthRequest req;
    req.text = spoken;
    req.voice_name = "Narrator Neutral";
    req.model = "nano";
    req.output_path = wav.string();
    auto said = engine_synthesize(state->engine->link(), req);
    ASSERT_TRUE(said && said->ok) << (said ? said->message : said.error().what());
    if (said->engine != "flite") GTEST_SKIP() << "stock voices come from " << said->engine;
  }
  // A shorter recording might be heard in one piece, and then there would be no rise between
  // pieces to observe.
  ASSERT_GT(probe_duration(wav).value_or(0.0), 40.0) << "too short for several recognition pieces";
  const std::string id = add_chapter(1, text, "", wav.string());
  Chapter chapter;
  {
    std::lock_guard lk(state->db_lock);
    chapter = *get_chapter(state->db, id);
  }

  std::vector<Json> seen;
  std::mutex seen_lock;
  const int listener = events::add_listener([&](const std::string& name, const Json& payload) {
    // The listener may be called from another thread than the test's, so the list has a lock of
    // its own.
    std::lock_guard lk(seen_lock);
    // Progress for other work goes through the same listeners, so events are kept by name and by
    // this chapter's id.
    if (name == events::kWorkProgress && payload.value("id", "") == id) seen.push_back(payload);
  });
  auto outcome = run_faithfulness_check(*state, chapter, wav, "flite", events::work_progress_events("check", id));
  // Removed before the first assertion that could leave the test, because the listener refers to
  // variables of this function.
  events::remove_listener(listener);
  ASSERT_TRUE(outcome) << outcome.error().what();
  EXPECT_GE(outcome->missing_sentence_count, 1) << json_dump(serialize_chapter_qc(*outcome));

  std::vector<std::string> stages;  // each stage once, in the order they began
  std::vector<double> checking;
  for (const Json& p : seen) {
    const std::string stage = p["stage"];
    // Repeats in a row collapse into one entry, but a stage that comes back after another is added
    // again. The comparison with a set below finds exactly that: "a b a" gives three entries and
    // two different names.
    if (stages.empty() || stages.back() != stage) stages.push_back(stage);
    if (stage == kCheckingStage) checking.push_back(p["fraction"]);
  }
  std::string told;
  for (const Json& p : seen) told += fmt::format(" {} {:.2f}", p["stage"].get<std::string>(), p["fraction"].get<double>());
  std::cout << "[ progress:" << told << " ]\n";
  // Also protects the reads of the first and last elements below, which an empty list does not
  // allow.
  ASSERT_FALSE(stages.empty());
  EXPECT_EQ(stages.front(), kCheckingStage);
  EXPECT_EQ(stages.back(), kConfirmingStage) << json_dump(Json(seen));
  EXPECT_EQ(std::set<std::string>(stages.begin(), stages.end()).size(), stages.size()) << "a stage came back";
  size_t rises_before_the_end = 0;
  for (size_t i = 1; i < checking.size(); ++i) {
    EXPECT_GE(checking[i], checking[i - 1]);
    // The step to 1.0 is not counted, as it would also occur without any progress in between.
    // Fractions of 0, 0.3, 0.6, 0.9 and 1.0 give three rises, the least that passes.
    if (checking[i] > checking[i - 1] && checking[i] < 1.0) ++rises_before_the_end;
  }
  EXPECT_GT(rises_before_the_end, 2u) << json_dump(Json(seen));
  // The last event belongs to the confirming stage, so that stage has to run to its end too.
  EXPECT_EQ(seen.back()["fraction"], 1.0);
}

TEST_F(RealNarration, CorrectNarrationOfFiguresAndBritishSpellingPasses) {
  // Each passage narrated as chapter narration prepares it (numbers read out) and checked.
  const struct {
    const char* kind;
    std::string text;
  } cases[] = {
      {"figures",
       "In 1995 the harbour held 617 boats and 42 lighthouses. By 2020 only 3 of the lighthouses still worked, "
       "and the catch had fallen to 1,200 tonnes a year."},
      {"British spelling",
       "The harbour was grey at the centre of the town. She realised that the colour of the water had changed "
       "since they travelled north, and she wrote it in the catalogue."},
  };
  {
    std::lock_guard lk(state->engine->lock);
    // Started once for both cases; each narration below then takes the lock again just for its own
    // request.
    ASSERT_TRUE(ensure_voice_engine(*state->engine, voice_engine_script_path()));
  }
  int number = 0;
  for (const auto& c : cases) {
    const fs::path wav = tmp.path() / fmt::format("passage{}.wav", ++number);
    const std::string id = add_chapter(number, c.text, "", wav.string());
    SynthRequest req;
    // The voice reads the prepared text, but the chapter keeps the original. The check therefore
    // has to match figures such as "1,200" with the words spoken for them.
    req.text = normalize_text(*state, project_id, "\n\n" + c.text);
    req.voice_name = "Narrator Neutral";
    req.model = "nano";
    req.output_path = wav.string();
    {
      std::lock_guard lk(state->engine->lock);
      auto spoken = engine_synthesize(state->engine->link(), req);
      ASSERT_TRUE(spoken && spoken->ok) << (spoken ? spoken->message : spoken.error().what());
      if (spoken->engine != "flite") GTEST_SKIP() << "stock voices come from " << spoken->engine;
    }
    Chapter chapter;
    {
      std::lock_guard lk(state->db_lock);
      chapter = *get_chapter(state->db, id);
    }
    auto outcome = run_faithfulness_check(*state, chapter, wav, "flite");
    ASSERT_TRUE(outcome) << outcome.error().what();
    std::cout << "[ " << c.kind << ": passage rate " << outcome->mean_wer.value_or(-1) << ", " << outcome->summary
              << " ]\n";
    // The text after the macro is evaluated only on failure. The query in it takes the database
    // lock, which is free here because the block that read the chapter has ended.
    EXPECT_TRUE(outcome->passed) << c.kind << ": " << json_dump(serialize_chapter_qc(*outcome)) << "\nheard: "
                                 << one("SELECT transcript FROM chapter_qc WHERE chapter_id=?1", {id});
  }
}

}  // namespace
}  // namespace qlm::faithfulness
