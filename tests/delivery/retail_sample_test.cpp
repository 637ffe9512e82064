// The retail sample of a narrated chapter: where it starts after the spoken header (the
// pause found from the header's length as the check heard it, else as spoken on its own),
// and the audio lab's verdict on it. Real flite narration through the stock voice engine,
// heard by its real recogniser.
#include "util/config.hpp"
#include "delivery/retail_sample.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <string>
#include <vector>

#include "audio/audio_lab.hpp"
#include "audio/chapter_master.hpp"
#include "audio/measure.hpp"
#include "db/project.hpp"
#include "db/store.hpp"
#include "env_guard.hpp"
#include "faithfulness/alignment.hpp"
#include "faithfulness/chapter_qc.hpp"
#include "faithfulness/words.hpp"
#include "free_port.hpp"
#include "narration/chapter_generation.hpp"
#include "test_support.hpp"
#include "tts/asr.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_process.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/uuid.hpp"

namespace qlm::delivery {
namespace {

namespace fs = std::filesystem;

// ---- Where the sample starts, from the master's opening silences.

TEST(PauseAfterHeader, TheFirstPauseThatEndsAfterTheHeader) {
  // Room tone to 1.0 s, a pause inside the header (1.6 to 1.9), the pause after it (3.1 to
  // 3.7), one in the first sentence (6.0 to 6.4), the tail's room tone from 20 s.
  const OpeningSilences master{{{0.0, 1.0}, {1.6, 1.9}, {3.1, 3.7}, {6.0, 6.4}, {20.0, 22.0}}, 22.0};
  struct Case {
    const char* what;
    double header_seconds;
    std::optional<double> start;
  };
  const Case cases[] = {
      {"the header's end as heard", 2.1, 3.1},
      {"heard a little early: the pause inside the header ends well before", 1.6, 3.1},
      {"heard inside the pause", 2.5, 3.1},
      {"heard a little past the pause's end", 2.9, 3.1},
      {"far past it: the next pause", 3.5, 6.0},
      {"past every pause before the tail: none", 12.0, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(pause_after_header(master, c.header_seconds), c.start);
  }
  // A pause under 0.3 s is no pause; nothing before the tail at all gives none.
  EXPECT_EQ(pause_after_header({{{0.0, 1.0}, {3.1, 3.35}, {5.0, 5.5}, {9.0, 10.0}}, 10.0}, 2.1), 5.0);
  EXPECT_EQ(pause_after_header({{{0.0, 1.0}, {5.0, 7.0}}, 7.0}, 2.1), std::nullopt);
}

// ---- A narrated, checked and mastered chapter, cut into its sample.

class NarratedSample : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!stock_engine_interpreter()) GTEST_SKIP() << "the stock voice engine (flite, pocketsphinx) is not installed";
    auto opened = open_app_state(tmp.path() / "data", read_config());
    ASSERT_TRUE(opened) << opened.error().what();
    state = std::move(*opened);
    state->engine = std::make_shared<VoiceEngineHandle>(tmp.path() / "data" / "models", test::free_port());
    auto project = create_project(*state, "The Storm", "A", std::nullopt, std::nullopt);
    ASSERT_TRUE(project) << project.error().what();
    project_id = project->id;
  }
  void TearDown() override {
    if (!state || !state->engine) return;
    std::lock_guard lk(state->engine->lock);
    stop_voice_engine(*state->engine);
  }
  void exec(const std::string& sql, const std::vector<db::Value>& params) {
    std::lock_guard lk(state->db_lock);
    auto r = state->db.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  // Mean and peak of a stretch of the file; nullopt for digital silence (-inf).
  std::optional<LevelReading> levels(const fs::path& file, double start, double length) {
    ProcessSpec spec;
    spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-ss", plain_decimal(start), "-t",
                 plain_decimal(length), "-i", file.string(), "-af", "volumedetect", "-f", "null", "-"};
    spec.merge_stderr = true;
    auto r = run_process(spec);
    if (!r) return std::nullopt;
    auto peak = parse_db_after_tag(r->out, "max_volume:");
    if (!peak) return std::nullopt;
    return LevelReading{parse_db_after_tag(r->out, "mean_volume:").value_or(*peak), *peak};
  }
  // The words the engine's recogniser hears in the first `seconds` of the file.
  std::vector<std::string> heard_at_start(const fs::path& file, double seconds) {
    const fs::path clip = tmp.path() / "data" / "opening.wav";
    ProcessSpec cut;
    cut.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-t", plain_decimal(seconds), "-i",
                file.string(), "-ac", "1", "-ar", "16000", clip.string()};
    auto ran = run_process(cut);
    EXPECT_TRUE(ran && ran->success());
    auto heard = transcribe(clip, state->data_dir / "models", state->engine.get());
    if (!heard) return {};  // nothing recognised at all
    return faithfulness::normalize_words(heard->text);
  }

  test::TempDir tmp;
  std::unique_ptr<AppState> state;
  std::string project_id;
  test::ScopedEnv env{{{"QLM_SIDECAR_PYTHON", "/usr/bin/python3"}, {"QLM_TTS_ENGINE", std::nullopt}}};
};

TEST_F(NarratedSample, OpensAfterTheSpokenHeaderAndPassesTheAudioLab) {
  const std::string header = "Chapter 1: The Storm Arrives";
  // Short words, as most prose has: taking every word to last as long puts the header's end
  // early, at the pause inside the header after its colon, not at the pause after it.
  const std::string body =
      "Rain hit our roof all night. It was cold, and wind beat at every door. Mira sat by a lamp and did not sleep. "
      "At one point a door blew open and she got up to shut it.\n\nIn the dark she saw a boat on the rocks, and a "
      "man on its deck, and she ran out to help him. He was wet to the bone but he was not hurt.";
  const std::string id = new_uuid();
  exec("INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
       "VALUES (?1, ?2, 1, 'The Storm Arrives', ?3, ?4, 'split')",
       {id, project_id, header, body});

  // Narrated (and so checked) the way the Studio does it, then mastered.
  auto narrated = generate_chapter(*state, id);
  ASSERT_TRUE(narrated) << narrated.error().what();
  ASSERT_TRUE(narrated->chapter.audio_raw_path);
  std::optional<double> heard_header;
  {
    std::lock_guard lk(state->db_lock);
    if (state->db.query_row("SELECT tts_engine FROM chapter_qc WHERE chapter_id=?1", {id},
                            [](db::Row r) { return r.converted_text("tts_engine"); })
            .value_or("") != "flite")
      GTEST_SKIP() << "the chapter was not narrated by flite";
    heard_header = faithfulness::heard_header_seconds(state->db, id).value();
  }
  ASSERT_TRUE(heard_header) << "the check did not hear where the header ends";
  auto mastered = master_chapter_file(*state, id);
  ASSERT_TRUE(mastered) << mastered.error().what();
  ASSERT_TRUE(mastered->audio_master_path);

  const std::set<std::string> header_words = {"chapter", "one", "1", "the", "storm", "arrives"};
  struct Case {
    const char* what;
    bool checked;
  };
  for (const Case c : {Case{"the header's length as the check heard it", true},
                       Case{"no check: the header spoken on its own", false}}) {
    SCOPED_TRACE(c.what);
    if (!c.checked) exec("DELETE FROM chapter_qc WHERE chapter_id=?1", {id});
    auto made = make_retail_sample(*state, project_id);
    ASSERT_TRUE(made) << made.error().what();
    const fs::path sample = *made;

    // Its first 0.3 s, and the first 0.3 s of the chapter after its lead-in second, are
    // under -50 dB (digital silence reads as no level at all).
    for (double at : {0.0, 1.0}) {
      auto quiet = levels(sample, at, 0.3);
      EXPECT_LT(quiet ? quiet->max_volume : -200.0, -50.0) << "from " << at << " s";
    }
    // None of the header's words is heard in its first 3 s; the first sentence is.
    const std::vector<std::string> words = heard_at_start(sample, 3.0);
    std::string said;
    for (const auto& w : words) said += w + " ";
    for (const auto& w : words) EXPECT_FALSE(header_words.contains(w)) << "heard \"" << w << "\" in: " << said;
    std::cout << "[ " << c.what << ": the sample's first 3 s heard as \"" << said << "\" ]\n";
    // The recogniser is loose ("rain hit our roof" may come back as "brain there if"): a near
    // match of a word of the first sentence will do.
    const std::vector<std::string> first_sentence = {"rain", "roof", "night"};
    EXPECT_TRUE(std::any_of(words.begin(), words.end(), [&](const std::string& w) {
      return std::any_of(first_sentence.begin(), first_sentence.end(),
                         [&](const std::string& f) { return faithfulness::near_word_match(f, w); });
    })) << "the first sentence is not at the start: " << said;

    // The studio's own sample passes the audio lab.
    auto rows = run_audio_lab(state->data_dir, project_id);
    ASSERT_TRUE(rows) << rows.error().what();
    bool found = false;
    for (const auto& row : *rows) {
      if (row.audio_file_id != kRetailSampleName) continue;
      found = true;
      std::string issues;
      for (const auto& issue : row.issues) issues += issue + "; ";
      EXPECT_TRUE(row.passed) << issues;
    }
    EXPECT_TRUE(found) << "the lab has no row for the sample";
  }
}

}  // namespace
}  // namespace qlm::delivery
