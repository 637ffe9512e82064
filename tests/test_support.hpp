#pragma once
// Shared test helpers: a private temporary folder per test and the path of the program.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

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

// A command that must succeed: its parsed answer (null, with a test failure, when it did not).
nlohmann::json invoke_ok(const std::filesystem::path& home, const std::string& name,
                         const nlohmann::json& args = nlohmann::json::object());
// A command that must fail: its standard error (the error text and a line feed).
std::string invoke_refused(const std::filesystem::path& home, const std::string& name, const nlohmann::json& args);

// The program's data folder for a test home.
std::filesystem::path data_dir_for(const std::filesystem::path& home);

// `s` percent-encoded as one URI component (every byte but letters, digits and "-_.~"),
// as the page builds local-file addresses.
std::string encode_component(const std::string& s);

// `inner` wrapped `depth` times in `open` ... `close` (deeply nested JSON for the depth guards).
std::string nested(const std::string& open, size_t depth, const std::string& inner, const std::string& close);

}  // namespace qlm::test
