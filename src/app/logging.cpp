#include "app/logging.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>

#include "util/mutex.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm::logging {
namespace {


std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
  std::string t(text);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  using L = spdlog::level::level_enum;
  if (t == "trace") return L::trace;
  if (t == "debug") return L::debug;
  if (t == "info") return L::info;
  if (t == "warn" || t == "warning") return L::warn;
  if (t == "error" || t == "err") return L::err;
  if (t == "critical") return L::critical;
  if (t == "off") return L::off;
  return std::nullopt;
}

bool valid_target(std::string_view t) {
  if (t.empty()) return false;
  return std::all_of(t.begin(), t.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

std::optional<Directive> parse_directive(std::string_view piece) {
  piece = ascii_trim(piece);
  size_t eq = piece.find('=');
  if (eq == std::string_view::npos) {
    // A bare level applies to every target; a bare target admits all of its levels.
    if (auto level = parse_level(piece)) return Directive{"", *level};
    if (valid_target(piece)) return Directive{std::string(piece), spdlog::level::trace};
    return std::nullopt;
  }
  std::string_view target = ascii_trim(piece.substr(0, eq));
  std::string_view level_text = ascii_trim(piece.substr(eq + 1));
  if (!valid_target(target)) return std::nullopt;
  auto level = parse_level(level_text);
  if (!level) return std::nullopt;
  return Directive{std::string(target), *level};
}

const char* kPattern = "%Y-%m-%dT%H:%M:%S.%fZ %^%l%$ %n: %v";

Mutex g_lock;
std::shared_ptr<spdlog::sinks::sink> g_sink GUARDED_BY(g_lock);
LogSettings g_settings GUARDED_BY(g_lock);

}  // namespace

std::optional<std::vector<Directive>> parse_filter(std::string_view value) {
  std::vector<Directive> out;
  size_t pos = 0;
  while (pos <= value.size()) {
    size_t comma = value.find(',', pos);
    if (comma == std::string_view::npos) comma = value.size();
    std::string_view piece = value.substr(pos, comma - pos);
    if (!ascii_trim(piece).empty()) {
      auto d = parse_directive(piece);
      if (!d) return std::nullopt;
      out.push_back(std::move(*d));
    }
    pos = comma + 1;
  }
  return out;
}

LogSettings settings_from(const char* filter_value, const char* no_color_value) {
  LogSettings s;
  s.colours = !(no_color_value && *no_color_value);
  std::optional<std::vector<Directive>> parsed;
  if (filter_value && is_valid_utf8(filter_value)) parsed = parse_filter(filter_value);
  if (parsed) {
    s.directives = std::move(*parsed);
  } else {
    s.directives = {Directive{kDefaultTarget, spdlog::level::info}};
  }
  return s;
}

spdlog::level::level_enum level_for(const LogSettings& settings, std::string_view target) {
  const Directive* best = nullptr;
  for (const auto& d : settings.directives) {
    if (target.substr(0, d.target.size()) != d.target) continue;
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  return best ? best->level : spdlog::level::off;
}

namespace {
std::shared_ptr<spdlog::sinks::sink> make_sink(std::FILE* out, bool colours) {
  auto sink = std::make_shared<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
      out, colours ? spdlog::color_mode::always : spdlog::color_mode::never);
  sink->set_formatter(std::make_unique<spdlog::pattern_formatter>(kPattern, spdlog::pattern_time_type::utc));
  return sink;
}

std::shared_ptr<spdlog::logger> logger_on(std::shared_ptr<spdlog::sinks::sink> sink, const LogSettings& settings,
                                          const std::string& target) {
  auto logger = std::make_shared<spdlog::logger>(target, std::move(sink));
  logger->set_level(level_for(settings, target));
  // Each line reaches the stream as it is written.
  logger->flush_on(spdlog::level::trace);
  return logger;
}
}  // namespace

std::shared_ptr<spdlog::logger> make_logger(std::FILE* out, const LogSettings& settings, const std::string& target) {
  return logger_on(make_sink(out, settings.colours), settings, target);
}

void init_logging(std::FILE* out, const Config& config) {
  MutexLock lk(g_lock);
  g_settings = settings_from(config.log_filter ? config.log_filter->c_str() : nullptr,
                             config.no_color ? config.no_color->c_str() : nullptr);
  g_sink = make_sink(out, g_settings.colours);
  spdlog::drop_all();
  auto logger = logger_on(g_sink, g_settings, kDefaultTarget);
  spdlog::register_logger(logger);
  spdlog::set_default_logger(logger);
}

std::shared_ptr<spdlog::logger> logger_for(const std::string& target) {
  MutexLock lk(g_lock);
  if (auto existing = spdlog::get(target)) return existing;
  if (!g_sink) return spdlog::default_logger();
  auto logger = logger_on(g_sink, g_settings, target);
  spdlog::register_logger(logger);
  return logger;
}

}  // namespace qlm::logging
