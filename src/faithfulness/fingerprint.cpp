/*
 * Hashes the names and sizes of a model's files into one comparable string. The files are
 * gathered, sorted and fed to a single SHA-256 context; any failure on the way gives none, so a
 * partial fingerprint is not returned.
 */
#include "faithfulness/fingerprint.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "util/utf8_text.hpp"

namespace qlm::faithfulness {
namespace {

namespace fs = std::filesystem;

// Links count as the file they name.
bool is_regular(const fs::path& p, uint64_t* size) {
  struct stat st{};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

}  // namespace

std::optional<std::string> fingerprint_files(const fs::path& path) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    fs::directory_iterator it(path, ec), end;
    if (ec) return std::nullopt;
    for (; it != end; it.increment(ec)) {
      if (ec) return std::nullopt;
      if (is_regular(it->path(), nullptr)) files.push_back(it->path());
    }
    // A failed increment turns the iterator into the end one, so the loop stops and the error is
    // caught here.
    if (ec) return std::nullopt;
  } else if (is_regular(path, nullptr)) {
    files.push_back(path);
  }
  if (files.empty()) return std::nullopt;
  // Directory order is unspecified; without sorting, the same folder could give different digests.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  for (const auto& f : files) {
    uint64_t size = 0;
    // Sizes are read again here, so a file that vanished since the listing gives none.
    if (!is_regular(f, &size)) return std::nullopt;
    const std::string name = utf8_lossy(f.filename().native());
    std::array<unsigned char, 8> le{};
    // Shifting fixes the byte order on any machine: size 258 becomes 02 01 followed by six zeros.
    for (size_t i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(size >> (8 * i));
    if (EVP_DigestUpdate(ctx.get(), name.data(), name.size()) != 1 ||
        EVP_DigestUpdate(ctx.get(), le.data(), le.size()) != 1)
      return std::nullopt;
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &len) != 1) return std::nullopt;
  std::string out = "sha256:";
  for (unsigned int i = 0; i < len; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace qlm::faithfulness
