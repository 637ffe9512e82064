/*
 * Trades a chapter's current and previous audio on disk and then in the store. One FileMoves
 * collects every rename and is committed only after the store write succeeds, so an earlier error
 * return undoes the files. The manuscript check runs last and can only log a warning.
 */
#include "narration/previous_version.hpp"

#include <spdlog/spdlog.h>

#include <optional>
#include <system_error>

#include "audio/acx_check.hpp"
#include "db/chapter_claim.hpp"
#include "db/chapter_state.hpp"
#include "narration/chapter_generation.hpp"

namespace qlm {

namespace fs = std::filesystem;

namespace {
bool exists_at(const std::optional<std::string>& p) {
  std::error_code ec;
  return p && fs::is_regular_file(*p, ec);
}
}  // namespace

fs::path swap_temp_path(const fs::path& a) {
  fs::path t = a;
  return t.replace_extension("swapping");
}

Status swap_files_via_temp(FileMoves& moves, const fs::path& a, const fs::path& b) {
  // Each step frees the name the next one needs: a goes to temp, b takes a's name, then temp takes
  // b's. Moving b straight onto a would find a file there.
  const fs::path temp = swap_temp_path(a);
  QLM_TRY(moves.move(a, temp));
  QLM_TRY(moves.move(b, a));
  QLM_TRY(moves.move(temp, b));
  return {};
}

Result<Chapter> use_previous_version(AppState& state, const std::string& chapter_id) {
  Chapter chapter = QLM_TRY([&] {
    DbLock lk(state);
    return get_chapter(state.db, chapter_id);
  }());
  // Runs before the test below, so an earlier version it drops is refused like one that never
  // existed.
  drop_missing_previous_version(chapter);
  if (!chapter.audio_raw_path || !chapter.previous_audio_raw_path) return fail(kNoEarlierVersion);
  ChapterClaim claim = QLM_TRY(claim_chapter(state.data_dir, chapter.id, chapter.chapter_number, "restored"));

  // Declared after the claim and so destroyed before it: on an early return the renames are undone
  // while the chapter is still held.
  FileMoves moves;
  QLM_TRY(swap_files_via_temp(moves, *chapter.audio_raw_path, *chapter.previous_audio_raw_path));

  const bool current = exists_at(chapter.audio_master_path);
  const bool previous = exists_at(chapter.previous_audio_master_path);
  std::optional<std::string> master;
  std::optional<std::string> previous_master;
  if (current && previous) {
    QLM_TRY(swap_files_via_temp(moves, *chapter.audio_master_path, *chapter.previous_audio_master_path));
    master = chapter.audio_master_path;
    previous_master = chapter.previous_audio_master_path;
  } else if (current) {
    fs::path to = previous_versions_dir(*chapter.audio_master_path);
    QLM_TRY(moves.move(*chapter.audio_master_path, to));
    previous_master = to.string();
  } else if (previous) {
    fs::path from = *chapter.previous_audio_master_path;
    // Two parents up leaves the folder of earlier versions: book/old/ch.mp3 becomes book/ch.mp3.
    fs::path to = from.parent_path().parent_path() / from.filename();
    QLM_TRY(moves.move(from, to));
    master = to.string();
  }

  // The audio lab's check of the master now current; a master it cannot judge is Unjudged.
  MasterVerdict verdict = MasterVerdict::Unjudged;
  if (master) {
    auto report = analyze_mp3(*master);
    if (report) verdict = report->passed ? MasterVerdict::Passed : MasterVerdict::Failed;
  }
  {
    DbLock lk(state);
    QLM_TRY(swap_to_previous_version(state.db, chapter.id, master, previous_master, verdict));
  }
  moves.commit();

  // The path is unchanged by the swap but now holds the restored recording, so the old chapter
  // copy still serves here.
  if (auto checked =
          check_new_recording(state, chapter, *chapter.audio_raw_path, RecordingCheck::AfterRestore, std::nullopt);
      !checked)
    spdlog::warn("faithfulness check after switching version: {}", checked.error().what());

  return find_chapter_by_id(QLM_TRY(load_chapters(state, chapter.project_id)), chapter.id);
}

}  // namespace qlm
