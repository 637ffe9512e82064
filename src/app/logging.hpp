#pragma once
// Logging to standard output, line by line, through spdlog. The filter comes from
// SPDLOG_LEVEL ("info", "quillmere::shell=debug,quillmere=warn", ...); when the variable is
// unset, not valid UTF-8 or holds a directive that does not parse, the filter is
// "quillmere=info". An empty value (or only commas) means no directives: nothing is logged.
// Colour escapes are written unless NO_COLOR holds a non-empty value, terminal or not.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/spdlog.h>

#include "util/config.hpp"

namespace qlm::logging {

inline constexpr const char* kDefaultTarget = "quillmere";

// One directive: events of `target` (a prefix; empty = every target) at `level` and above.
struct Directive {
  std::string target;
  spdlog::level::level_enum level = spdlog::level::info;
};

struct LogSettings {
  std::vector<Directive> directives;
  bool colours = true;
};

// Parses a filter value; nullopt when any non-empty piece fails to parse.
std::optional<std::vector<Directive>> parse_filter(std::string_view value);

// The settings from the two variables' values (nullptr = unset).
LogSettings settings_from(const char* filter_value, const char* no_color_value);

// The level at which `target` logs: the directive with the longest matching target
// decides; no matching directive means off.
spdlog::level::level_enum level_for(const LogSettings& settings, std::string_view target);

// A logger named `target` writing to `out` with the settings' colours and level
// (not registered anywhere; tests use it directly).
std::shared_ptr<spdlog::logger> make_logger(std::FILE* out, const LogSettings& settings, const std::string& target);

// Installs the process-wide default logger "quillmere" on `out` with the settings from
// the configuration's log filter and NO_COLOR. Call once, before any other thread logs.
void init_logging(std::FILE* out, const Config& config);

// A logger for one area ("quillmere::shell"), sharing the installed sink and filter.
std::shared_ptr<spdlog::logger> logger_for(const std::string& target);

}  // namespace qlm::logging
