/*
 * Scores fresh takes of a chapter and puts the winner in place of its recording.
 * regenerate_failing_spans starts from failed span checks, claims the chapter and clears old
 * clips; repair_chapter_keep_best then gathers one scored list, picks from it and measures the
 * winner. The recording is replaced before the store is written, and both come before the
 * remaster, the last check and the history entry, whose failures are logged without failing the
 * repair.
 */
#include "narration/keep_best.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

#include "audio/chapter_master.hpp"
#include "audio/measure.hpp"
#include "db/chapter_claim.hpp"
#include "db/chapter_state.hpp"
#include "db/row.hpp"
#include "faithfulness/chapter_qc.hpp"
#include "narration/chapter_generation.hpp"
#include "tts/engine_process.hpp"
#include "tts/speech.hpp"
#include "tts/synthesis.hpp"
#include "tts/text_prep.hpp"
#include "tts/voice_lookup.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {

// NaN compares false with everything, so a NaN in the first take could not be displaced by a
// better one. Mapping it and the infinities to the largest double ranks them last and lets them
// tie.
double comparable_wer(double wer) { return std::isfinite(wer) ? wer : std::numeric_limits<double>::max(); }

// The winner of a repair goes into the studio-wide check history; failing to write it
// leaves the repair standing.
void note_keep_best_winner(AppState& state, const Chapter& chapter, const KeepBestTake& winner) {
  spdlog::info("keep-best of chapter {}: take {} won with wer {}", chapter.chapter_number, winner.take_number,
               winner.wer);
  if (auto kept = faithfulness::record_keep_best_history(state, chapter, winner.wer,
                                                         static_cast<int32_t>(winner.take_number));
      !kept)
    spdlog::warn("keep-best history of chapter {} not written: {}", chapter.chapter_number, kept.error().what());
}

}  // namespace

std::string keep_best_stock_voice_refusal(const std::string& voice_name, bool can_clone) {
  // Has no full stop at its end because both branches go on from it, one with a comma and one with
  // a new sentence.
  const std::string text = "Keep-best retakes only narration in a cloned voice, and this chapter is read by the "
                           "stock voice “" + voice_name + "”. Generate the chapter again to retake it";
  if (can_clone)
    return text + ", or record your own voice on the Voices screen and cast it as the narrator.";
  return text + ". No installed voice engine can clone a voice: set up Settings → Narrate in your own voice to "
                "narrate in a cloned voice.";
}

uint32_t repair_take_count(const char* value) {
  if (!value) return 5;
  std::string_view v(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 5;
  // Leading zeros leave n at 0, so "007" gives 7, while "12" reaches 12 at its second digit and
  // falls back to 5.
  uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 5;
    n = n * 10 + static_cast<uint32_t>(c - '0');
    if (n > 8) return 5;  // already out of range; also keeps the sum from overflowing
  }
  return n >= 1 && n <= 8 ? n : 5;
}

double take_temperature(uint64_t take_number) {
  static constexpr double kTable[] = {0.55, 0.70, 0.80, 0.90, 1.00};
  // Takes 6 to 8 start the table again: take 6 gives (6 - 1) % 5 = 0 and so 0.55, but runs under
  // its own seed in the repair.
  return kTable[(take_number - 1) % 5];
}

std::string take_file_name(int32_t chapter_number, uint64_t take_number) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "chapter_%02d_take_%02llu.wav", static_cast<int>(chapter_number),
                static_cast<unsigned long long>(take_number));
  return buf;
}

KeepBestTake choose_keep_best_winner(const std::vector<KeepBestTake>& takes) {
  KeepBestTake best = takes.front();
  for (const auto& t : takes) {
    // Misses count only on an exact tie in wer: 0.08 with 5 misses beats 0.10 with none. On a full
    // tie the lower number wins, so the current recording, take 0, stays and no file is copied.
    double a = comparable_wer(t.wer), b = comparable_wer(best.wer);
    if (a < b || (a == b && t.lexicon_misses < best.lexicon_misses) ||
        (a == b && t.lexicon_misses == best.lexicon_misses && t.take_number < best.take_number))
      best = t;
  }
  return best;
}

bool beats_current(const std::vector<KeepBestTake>& takes, const KeepBestTake& take) {
  // Relies on the repair putting the current recording first in the list. Without a scored take 0
  // there is nothing to beat, and the run goes through all its takes.
  if (takes.empty() || takes.front().take_number != 0) return false;
  const KeepBestTake& current = takes.front();
  // Against a current 0.12 with 2 misses, 0.09 with 2 misses ends the run, but 0.05 with 3 does
  // not. A NaN on either side compares false, so the run goes on.
  return take.wer < current.wer && take.lexicon_misses <= current.lexicon_misses;
}

void remove_span_clip_files(const fs::path& folder, int32_t chapter_number, const std::vector<int32_t>& span_indexes) {
  std::error_code ec;
  char buf[64];
  for (int32_t i : span_indexes) {
    std::snprintf(buf, sizeof buf, "chapter_%02d_span_%03d.wav", static_cast<int>(chapter_number), static_cast<int>(i));
    fs::remove(folder / buf, ec);
  }
  // The header clip has no span index, so it is removed once, even when the index list is empty.
  std::snprintf(buf, sizeof buf, "chapter_%02d_header.wav", static_cast<int>(chapter_number));
  fs::remove(folder / buf, ec);
}

Status install_keep_best_take(const fs::path& take, const fs::path& chapter_wav) {
  std::error_code ec;
  if (!fs::is_regular_file(take, ec)) return fail(kWinnerMissing);
  const WorkingFile working(working_file_path(chapter_wav, "take"));
  // The take is copied, not moved, so its own file stays in the folder. A leftover working file of
  // the same name is overwritten instead of failing the copy.
  if (!fs::copy_file(take, working.path(), fs::copy_options::overwrite_existing, ec))
    return fail("could not install keep-best take: " + ec.message());
  if (auto r = rename_into_place(working.path(), chapter_wav); !r)
    return fail("could not install keep-best take: " + r.error().what());
  return {};
}

Status repair_chapter_keep_best(AppState& state, const Chapter& chapter, const fs::path& chapter_wav,
                                const fs::path& folder) {
  const VoiceRef voice = QLM_TRY(narrator_voice_for_chapter(state, chapter));
  // A voice without a sample has nothing to clone, so the repair is refused here, before any take
  // is rendered.
  if (!voice.sample_path) return fail(keep_best_stock_voice_refusal(voice.name, neural_engine_installed(state.data_dir)));
  const AppSettings settings = state.settings_copy();
  const std::string text =
      normalize_text(state, chapter.project_id, chapter.spoken_header + "\n\n" + chapter.text_content);
  const uint32_t n = repair_take_count(state.config.repair_takes ? state.config.repair_takes->c_str() : nullptr);

  std::vector<KeepBestTake> scored;
  std::vector<std::pair<uint64_t, fs::path>> take_paths;
  std::error_code ec;
  if (fs::is_regular_file(chapter_wav, ec)) {
    // Two outcomes differ here: an error from the check ends the repair, while an empty answer
    // means no score, and the current recording then does not compete.
    auto s = QLM_TRY(check_new_recording(state, chapter, chapter_wav, RecordingCheck::KeepBestTake, std::nullopt));
    if (s) scored.push_back({0, s->wer, s->lexicon_misses});
  }

  // Tells apart two failures after the loop: no take was rendered at all, or takes were rendered
  // but nothing has a score.
  bool rendered = false;
  bool stopped_early = false;
  for (uint64_t t = 1; t <= n; ++t) {
    const fs::path take = folder / take_file_name(chapter.chapter_number, t);
    // Only a clone of the narrator's sample is a take; an engine that does not answer ends
    // the repair, any other refusal only this take.
    const SpeechOptions options{.model = settings.tts_model, .temperature = take_temperature(t), .seed = t};
    auto spoken = tts(state, SpeechOrder{text, voice, take, options}, {.must_clone = true});
    if (!spoken) {
      // This returns even when earlier takes already have scores; nothing has been installed by
      // then, so the chapter keeps its recording.
      if (spoken.error().refusal == SpeechRefusal::EngineDown) return fail(kClonedVoiceRefusal);
      spdlog::warn("keep-best take {} refused: {}", t, spoken.error().engine_words);
      continue;
    }
    rendered = true;
    auto s = QLM_TRY(check_new_recording(state, chapter, take, RecordingCheck::KeepBestTake, std::nullopt));
    if (!s) continue;
    KeepBestTake record{t, s->wer, s->lexicon_misses};
    const bool early = beats_current(scored, record);
    scored.push_back(record);
    take_paths.emplace_back(t, take);
    if (early) {
      stopped_early = true;
      break;
    }
  }
  // Applies even when take 0 has a score: with every new take refused, the repair reports failure
  // instead of naming the current recording the winner.
  if (!stopped_early && !rendered) return fail(kClonedVoiceRefusal);
  if (scored.empty()) return fail(kNoScoredTakes);

  // The take that ended the run need not win. With a current 0.12 and 2 misses, take 1 at 0.05
  // with 3 misses runs on, take 2 at 0.09 with 2 ends the run, and take 1 wins on wer.
  const KeepBestTake winner = choose_keep_best_winner(scored);
  fs::path source = chapter_wav;
  if (winner.take_number != 0) {
    auto it = std::find_if(take_paths.begin(), take_paths.end(),
                           [&](const auto& p) { return p.first == winner.take_number; });
    if (it == take_paths.end()) return fail(kWinnerMissing);
    source = it->second;
  }
  // Measured before anything is installed: a recording whose length cannot be read is
  // refused rather than recorded as lasting no time at all.
  const double duration = QLM_TRY(probe_duration(source));
  if (winner.take_number != 0) QLM_TRY(install_keep_best_take(source, chapter_wav));
  {
    // The lock covers just this write, so rendering, probing and copying do not hold up other
    // users of the store.
    DbLock lk(state);
    QLM_TRY(record_repaired_narration(state.db, chapter.id, chapter_wav.string(), duration));
  }
  // A chapter without a master file on disk gets none here; an existing one is made again at the
  // same path from the recording now in place.
  if (chapter.audio_master_path && fs::is_regular_file(*chapter.audio_master_path, ec)) {
    if (auto m = master_chapter_audio(state, chapter, chapter_wav, *chapter.audio_master_path); !m)
      spdlog::warn("remaster after keep-best repair: {}", m.error().what());
  }
  if (auto checked =
          check_new_recording(state, chapter, chapter_wav, RecordingCheck::AfterRepair, std::string("chatterbox"));
      !checked)
    spdlog::warn("faithfulness check after keep-best repair: {}", checked.error().what());
  note_keep_best_winner(state, chapter, winner);
  return {};
}

Result<std::vector<Span>> regenerate_failing_spans(AppState& state, const std::string& chapter_id) {
  std::vector<std::string> failing;
  {
    DbLock lk(state);
    QLM_TRY(state.db.query("SELECT span_id FROM span_qc WHERE chapter_id=?1 AND passed=0 ORDER BY span_index",
                           {chapter_id}, [&](db::Row r) -> Status {
                             failing.push_back(QLM_TRY(r.converted_text("span_id")));
                             return {};
                           }));
  }
  // The failing ids serve only as this gate. They are not passed on, since the repair retakes the
  // whole chapter.
  if (failing.empty()) return fail(kNoScoredMiss);
  const Chapter chapter = QLM_TRY([&] {
    DbLock lk(state);
    return get_chapter(state.db, chapter_id);
  }());
  const std::vector<Span> spans = QLM_TRY(list_chapter_spans(state, chapter.id));
  if (!chapter.audio_raw_path) return fail(kNoChapterWav);
  // Held until this function returns, so it covers the clip removal, the repair and the final read
  // of the spans.
  ChapterClaim claim = QLM_TRY(claim_chapter(state.data_dir, chapter.id, chapter.chapter_number, "repaired"));
  const fs::path chapter_wav = *chapter.audio_raw_path;
  // A bare file name has an empty parent path; "." then stands for the folder, so the take paths
  // still have one.
  const fs::path folder = chapter_wav.has_parent_path() ? chapter_wav.parent_path() : fs::path(".");
  // Takes in every span, not just the failing ones, because a new take of the whole chapter would
  // leave all the old clips out of step with it.
  std::vector<int32_t> indexes;
  for (const auto& s : spans) indexes.push_back(s.span_index);
  remove_span_clip_files(folder, chapter.chapter_number, indexes);
  QLM_TRY(repair_chapter_keep_best(state, chapter, chapter_wav, folder));
  return list_chapter_spans(state, chapter.id);
}

}  // namespace qlm
