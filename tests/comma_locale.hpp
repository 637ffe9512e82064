#pragma once
// A comma-decimal numeric locale for a test, set the way a desktop window's toolkit sets the
// process's locale from the desktop's language: setlocale(LC_NUMERIC, "de_DE.UTF-8"), under
// which printf writes 3.5 as "3,50" and strtod stops reading "12.5" at its point. When the
// system has no German locale it is compiled once with localedef into a folder of its own
// (found through LOCPATH while it is loaded). The C locale comes back at the end.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <unistd.h>

#include "util/process.hpp"

namespace qlm::test {

class CommaDecimals {
 public:
  static constexpr const char* kLocale = "de_DE.UTF-8";

  CommaDecimals() {
    active_ = std::setlocale(LC_NUMERIC, kLocale) != nullptr || (compiled_here() && load_compiled());
  }

  // Where a process finds kLocale: "" when the system has it, the folder to give it as
  // LOCPATH when it was compiled here, nullopt when it cannot be had.
  static std::optional<std::string> locale_path() {
    if (const char* was = std::setlocale(LC_NUMERIC, nullptr)) {
      const std::string kept = was;
      const bool system = std::setlocale(LC_NUMERIC, kLocale) != nullptr;
      std::setlocale(LC_NUMERIC, kept.c_str());
      if (system) return std::string();
    }
    if (compiled_here()) return folder().string();
    return std::nullopt;
  }
  ~CommaDecimals() { std::setlocale(LC_NUMERIC, "C"); }
  CommaDecimals(const CommaDecimals&) = delete;
  CommaDecimals& operator=(const CommaDecimals&) = delete;

  // True when the comma locale is in force (its decimal point is a comma).
  bool active() const { return active_ && std::localeconv()->decimal_point[0] == ','; }

 private:
  static std::filesystem::path folder() {
    return std::filesystem::temp_directory_path() / ("qlm-test-locales-" + std::to_string(::getuid()));
  }

  // Compiles the locale into folder()/de_DE.UTF-8 unless a run before did; the compiled
  // folder is renamed into place whole, so concurrent tests never see half of it.
  static bool compiled_here() {
    namespace fs = std::filesystem;
    const fs::path target = folder() / kLocale;
    std::error_code ec;
    if (fs::exists(target / "LC_NUMERIC", ec)) return true;
    fs::create_directories(folder(), ec);
    const fs::path work = folder() / ("work-" + std::to_string(::getpid()));
    ProcessSpec spec;
    spec.argv = {"localedef", "-i", "de_DE", "-f", "UTF-8", work.string()};
    spec.timeout = std::chrono::minutes(2);
    auto made = run_process(spec);
    // localedef exits 1 for warnings it still wrote the locale through.
    if (!made || !fs::exists(work / "LC_NUMERIC", ec)) {
      fs::remove_all(work, ec);
      return false;
    }
    fs::rename(work, target, ec);
    if (ec) fs::remove_all(work, ec);
    return fs::exists(target / "LC_NUMERIC", ec);
  }

  static bool load_compiled() {
    const char* old = std::getenv("LOCPATH");
    const std::string kept = old ? old : "";
    ::setenv("LOCPATH", folder().c_str(), 1);
    const bool ok = std::setlocale(LC_NUMERIC, kLocale) != nullptr;
    if (old) ::setenv("LOCPATH", kept.c_str(), 1);
    else ::unsetenv("LOCPATH");
    return ok;
  }

  bool active_ = false;
};

}  // namespace qlm::test
