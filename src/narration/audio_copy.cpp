/*
 * Turns a project's chapter audio into tagged MP3s in a folder under the one the user picked.
 * save_audio_copy runs its checks first, then takes each chapter that has audio through ffmpeg
 * into a working file, a flush and a rename to a free name. The naming functions clean titles for
 * use as file names and touch no disk. The first failure ends the run, and copies placed before it
 * stay where they are.
 */
#include "narration/audio_copy.hpp"

#include <cstdio>
#include <system_error>

#include "audio/chapter_master.hpp"
#include "db/project.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm {

namespace fs = std::filesystem;

// Works on code points rather than bytes, so the cut at 80 never splits a UTF-8 sequence. "Storm:
// Part/One" gets spaces for the colon and the slash and comes out as "Storm Part One".
std::string sanitize_copy_file_name(const std::string& text) {
  std::u32string mapped;
  for (char32_t c : decode_utf8(text)) {
    bool keep = is_alphanumeric(c) || c == U' ' || c == U'-' || c == U'_' || c == U'.' || c == U',' ||
                c == U'\'' || c == U'(' || c == U')';
    mapped.push_back(keep ? c : U' ');
  }
  std::u32string joined;
  bool pending_space = false;
  for (char32_t c : mapped) {
    if (is_white_space(c)) {
      // White space is only remembered here and written ahead of the next kept character, so
      // leading and trailing runs vanish.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined.push_back(U' ');
    pending_space = false;
    joined.push_back(c);
  }
  if (joined.size() > 80) joined.resize(80);
  return encode_utf8(joined);
}

std::string copy_folder_name(const std::string& title) {
  // The cut at 80 can leave a space at the end, hence the second trim. "../Storm" is cleaned to
  // ".. Storm" and comes out as "Storm".
  const std::string cleaned = sanitize_copy_file_name(title);
  std::string name(unicode_trim(cleaned));
  // Leading dots would hide the folder (and only dots would name no folder, or the parent).
  const size_t start = name.find_first_not_of(". ");
  return start == std::string::npos ? std::string() : name.substr(start);
}

fs::path numbered_copy_name(const fs::path& target, int n) {
  if (n == 1) return target;
  return target.parent_path() / (target.stem().string() + " (" + std::to_string(n) + ")" + target.extension().string());
}

std::vector<ChapterAudio> chapters_with_audio(const std::vector<Chapter>& chapters) {
  std::vector<ChapterAudio> out;
  std::error_code ec;
  for (const auto& c : chapters) {
    std::optional<fs::path> audio;
    // With the error_code overload, a path that cannot be examined counts as no audio instead of
    // throwing.
    if (c.audio_master_path && fs::is_regular_file(*c.audio_master_path, ec)) audio = *c.audio_master_path;
    else if (c.audio_raw_path && fs::is_regular_file(*c.audio_raw_path, ec)) audio = *c.audio_raw_path;
    if (audio) out.push_back({c.title, c.chapter_number, *audio});
  }
  return out;
}

std::string copy_file_name(int32_t chapter_number, const std::string& title) {
  char num[16];
  // The width is a minimum: 7 gives "07" and 123 stays "123".
  std::snprintf(num, sizeof num, "%02d", static_cast<int>(chapter_number));
  return std::string(num) + " " + sanitize_copy_file_name(title) + ".mp3";
}

Result<fs::path> save_audio_copy(AppState& state, const std::string& project_id, const fs::path& dest_dir) {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  const Project project = QLM_TRY(load_project(state, project_id));
  const std::vector<ChapterAudio> picked = chapters_with_audio(QLM_TRY(load_chapters(state, project_id)));
  // Refused before create_dir_all, so a project without audio leaves no empty folder behind.
  if (picked.empty()) return fail(kNoAudioToCopy);
  const bool web = project.source_format && *project.source_format == "web";
  const std::string source = project.source_path.value_or("");
  const fs::path folder = dest_dir / copy_folder_name(project.title);
  QLM_TRY(create_dir_all(folder));
  const std::string comment = web ? "Personal listening copy of " + source +
                                        ". Not licensed for publishing or distribution."
                                  : std::string("Made with Quillmere.");
  // What a stopped copy left under its working names.
  sweep_stale_working_files(folder);
  for (const auto& ch : picked) {
    const fs::path target = folder / copy_file_name(ch.chapter_number, ch.title);
    // Encoded under a working name and placed beside, never over, a file the user has.
    WorkingFile work(working_file_path(target, "part"));
    ProcessSpec spec;
    // The format is named with -f because ffmpeg would otherwise infer it from the working file's
    // extension; -y keeps it from asking before it overwrites.
    spec.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-i", ch.audio.string(),
                 "-codec:a", "libmp3lame", "-b:a", "128k",
                 "-metadata", "title=" + ch.title, "-metadata", "album=" + project.title,
                 "-metadata", "artist=" + project.author, "-metadata", "track=" + std::to_string(ch.chapter_number),
                 "-metadata", "comment=" + comment, "-f", "mp3", work.path().string()};
    auto ran = run_process(spec);
    if (!ran || !ran->success())
      return fail("Could not save chapter " + std::to_string(ch.chapter_number) + " (" + ch.title + ").");
    QLM_TRY(flush_file(work.path()));
    // A second save of the same project finds "03 Storm.mp3" taken and lands on "03 Storm
    // (2).mp3".
    QLM_TRY(rename_to_free_name(work.path(), [&](int n) { return numbered_copy_name(target, n); }));
  }
  // The note comes last, so it is written only once every picked chapter has been placed.
  if (web) {
    const fs::path note = folder / kAboutThisAudio;
    WorkingFile work(working_file_path(note, "part"));
    QLM_TRY(write_file(work.path(), "This audio was narrated from a web page for personal listening:\n" +
                                        control_chars_as_spaces(source) +
                                        "\n\nThe writing belongs to its author. Do not publish, sell, upload or "
                                        "share this audio without the author's permission.\n"));
    QLM_TRY(flush_file(work.path()));
    QLM_TRY(rename_to_free_name(work.path(), [&](int n) { return numbered_copy_name(note, n); }));
  }
  return folder;
}

}  // namespace qlm
