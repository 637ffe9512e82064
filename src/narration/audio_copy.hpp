#pragma once
// Audio copies for private listening: a project's narrated chapters encoded as tagged MP3s
// into a folder the user picks, with a note about the author's rights beside copies of a
// web page.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "db/chapter.hpp"
#include "db/state.hpp"

namespace qlm {

inline constexpr const char* kNoAudioToCopy = "Generate at least one chapter first; there is no audio to save yet.";
inline constexpr const char* kAboutThisAudio = "About this audio.txt";

// Letters and digits (Unicode) and " -_.,'()" kept, anything else a space; runs of white
// space squeezed to one and trimmed; then the first 80 characters.
std::string sanitize_copy_file_name(const std::string& text);

// The project folder's name inside the chosen folder: the sanitised, trimmed title without
// its leading dots (never a hidden folder), or empty (copies straight into the chosen
// folder) when that leaves nothing, so no title ("..") can name a folder outside the
// chosen one.
std::string copy_folder_name(const std::string& title);

struct ChapterAudio {
  std::string title;
  int32_t chapter_number = 0;
  std::filesystem::path audio;
};
// For each chapter (in order) with audio on disk: the master when it is there, else the
// recording. Expects chapters as load_chapters reads them (a stale master already dropped).
std::vector<ChapterAudio> chapters_with_audio(const std::vector<Chapter>& chapters);

// "03 Storm.mp3": the number with at least two digits, a space, the sanitised title.
std::string copy_file_name(int32_t chapter_number, const std::string& title);

// "03 Storm.mp3" for n = 1, then "03 Storm (2).mp3", "03 Storm (3).mp3", ... beside it.
std::filesystem::path numbered_copy_name(const std::filesystem::path& target, int n);

// The save_audio_copy command's body: answers the folder the copies went into. Each copy
// is encoded under a working name and then takes its name, or the next numbered one when
// a file of that name exists: a file already there is never replaced.
Result<std::filesystem::path> save_audio_copy(AppState& state, const std::string& project_id,
                                              const std::filesystem::path& dest_dir);

}  // namespace qlm
