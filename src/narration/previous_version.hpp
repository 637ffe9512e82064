#pragma once
// Switching a chapter back to its previous recording: the two recordings trade contents
// under their paths, the masters follow their recordings, the duration and the voice that
// read each trade places in the store, and the state is worked out from the master that is
// now current. Running it again switches back.
#include <filesystem>
#include <string>

#include "db/chapter.hpp"
#include "db/state.hpp"
#include "narration/file_moves.hpp"

namespace qlm {

inline constexpr const char* kNoEarlierVersion = "This chapter has no earlier version to switch back to.";

// `a` with its extension replaced by "swapping" (chapter_07.wav -> chapter_07.swapping).
std::filesystem::path swap_temp_path(const std::filesystem::path& a);

// Trades the two files' places through swap_temp_path(a), each rename recorded in `moves`
// (so the caller's undo takes the whole swap back). The first I/O error is answered.
Status swap_files_via_temp(FileMoves& moves, const std::filesystem::path& a, const std::filesystem::path& b);

// The use_previous_version command's body. Refuses kNoEarlierVersion (nothing changed), a
// chapter another piece of audio work holds, or answers the first file or store error with
// every rename undone; otherwise the chapter as load_chapters reads it afterwards.
Result<Chapter> use_previous_version(AppState& state, const std::string& chapter_id);

}  // namespace qlm
