/*
 * Lets one holder at a time work on a chapter, through an exclusive flock on a file in the locks
 * folder. The holder writes what it is doing into the file, and a refused caller puts that text in
 * its error. The returned claim takes over the open descriptor that carries the lock.
 */
#include "db/chapter_claim.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "util/paths.hpp"

namespace qlm {

Result<ChapterClaim> claim_chapter(const std::filesystem::path& data_dir, const std::string& chapter_id,
                                   int chapter_number, std::string_view doing) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "chapter-";
  // Hex keeps separators out of the file name: "a/" becomes 612f.
  for (unsigned char ch : chapter_id) {
    name.push_back(kHex[ch >> 4]);
    name.push_back(kHex[ch & 15]);
  }
  name += ".lock";
  const std::filesystem::path dir = data_dir / "locks";
  QLM_TRY(create_dir_all(dir, 0700));
  const std::filesystem::path file = dir / name;
  UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return fail(AppError::io(errno));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return fail(AppError::io(errno));
    // The holder writes what it does right after taking the lock; a reader that comes in
    // between sees nothing and says so plainly.
    char buf[64] = {};
    ssize_t n = ::pread(fd.get(), buf, sizeof buf - 1, 0);
    std::string what = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("worked on");
    return fail("Chapter " + std::to_string(chapter_number) + " is already being " + what +
                ". Wait for that to finish, then try again.");
  }
  // Emptied first so that no tail of a longer earlier text remains. A failed write does not cost
  // the caller the claim.
  if (::ftruncate(fd.get(), 0) == 0) (void)!::pwrite(fd.get(), doing.data(), doing.size(), 0);
  return ChapterClaim(std::move(fd));
}

}  // namespace qlm
