// libFuzzer target: arbitrary bytes as a zip archive (every entry read), as an EPUB and a
// DOCX file (text and metadata), and, when they are UTF-8, as the markup and lines the
// text rules take. Nothing may crash, hang, leak or read out of bounds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "manuscript/contents_list.hpp"
#include "manuscript/docx_reader.hpp"
#include "manuscript/epub_package.hpp"
#include "manuscript/epub_reader.hpp"
#include "manuscript/speakable.hpp"
#include "manuscript/xhtml_text.hpp"
#include "util/unicode_text.hpp"
#include "util/zip_reader.hpp"

namespace {

// The readers take a path: one in-memory file, rewritten for every input.
const std::string& input_path(const std::string& bytes) {
  static int fd = memfd_create("fuzz-input", 0);
  static std::string path = "/proc/self/fd/" + std::to_string(fd);
  if (ftruncate(fd, 0) != 0) __builtin_trap();
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) __builtin_trap();
    done += static_cast<size_t>(n);
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qlm;
  using namespace qlm::manuscript;
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  if (auto zip = ZipReader::from_bytes(bytes)) {
    for (size_t i = 0; i < zip->entries().size() && i < 256; ++i) (void)zip->read(i);
  }
  const std::string& path = input_path(bytes);
  (void)read_epub_text(path);
  (void)read_epub_metadata(path);
  (void)read_docx_text(path);
  (void)read_docx_core_metadata(path);

  if (is_valid_utf8(bytes)) {
    (void)xhtml_to_text(bytes);
    (void)epub_nav_toc(bytes, "OEBPS/Text");
    (void)epub_ncx_toc(bytes, "");
    (void)epub_rootfile_path(bytes);
    (void)opf_metadata(bytes);
    (void)strip_contents_list(bytes, {"chapterone", "contents", alnum_lowercase(bytes.substr(0, 40))});
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= bytes.size() && lines.size() < 1000) {
      size_t nl = bytes.find('\n', start);
      if (nl == std::string::npos) nl = bytes.size();
      lines.push_back(bytes.substr(start, nl - start));
      start = nl + 1;
    }
    (void)speakable_text(lines, true);
    (void)speakable_text(lines, false);
  }
  return 0;
}
