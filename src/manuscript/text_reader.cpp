#include "manuscript/text_reader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "util/unicode_text.hpp"

namespace qlm::manuscript {

Result<std::string> read_txt_manuscript(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(AppError::io(errno));
  std::string data;
  char buf[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(AppError::io(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  if (!is_valid_utf8(data)) return std::unexpected(AppError::io("stream did not contain valid UTF-8"));
  return data;
}

}  // namespace qlm::manuscript
