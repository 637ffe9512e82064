#pragma once
// Shared test helpers: a private temporary folder per test and the path of the program.
#include <filesystem>
#include <string>

#include "util/process.hpp"

namespace qlm::test {

// A fresh folder removed when the object goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& s) const { return path_ / s; }

 private:
  std::filesystem::path path_;
};

// Runs `quillmere invoke NAME JSON` with HOME and XDG_DATA_HOME under `home`.
ProcessOutput run_invoke(const std::filesystem::path& home, const std::string& name, const std::string& json = "{}");

// The program's data folder for a test home.
std::filesystem::path data_dir_for(const std::filesystem::path& home);

}  // namespace qlm::test
