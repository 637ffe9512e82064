#pragma once
// One piece of audio work per chapter at a time. Generation, restore, keep-best repair and
// mastering all rename and rewrite the same few files of a chapter; two of them at once
// would leave the store describing files the other one moved. Each claims the chapter
// first; a second claim while the first is held is refused with a sentence that says what
// is running. The claim is an exclusive lock on a file in the data folder, so it also
// holds between two processes (the window and a script's `quillmere invoke`).
#include <string>
#include <string_view>

#include <filesystem>
#include "util/error.hpp"
#include "util/fd.hpp"

namespace qlm {

class ChapterClaim {
 public:
  explicit ChapterClaim(UniqueFd fd) : fd_(std::move(fd)) {}
  ChapterClaim(ChapterClaim&&) noexcept = default;
  ChapterClaim& operator=(ChapterClaim&&) noexcept = default;
  // Releases the claim (closing the descriptor drops the lock).
  ~ChapterClaim() = default;

 private:
  UniqueFd fd_;
};

// Claims the chapter for `doing` (a past participle: "generated", "restored", "repaired",
// "mastered"). Answers the held claim, or the Message "Chapter {number} is already being
// {what the holder does}. Wait for that to finish, then try again."; Io when the lock file
// cannot be made. The lock file lives in `<data_dir>/locks`, named from the id's bytes in
// hex, so no id can name a path outside it.
Result<ChapterClaim> claim_chapter(const std::filesystem::path& data_dir, const std::string& chapter_id,
                                   int chapter_number, std::string_view doing);

}  // namespace qlm
