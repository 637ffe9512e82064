/*
 * Checks how filter text becomes log levels and what the resulting lines look like. settings_from
 * takes the filter and then the value that governs colour, either of which may be null; level_for
 * picks the level for a target, and output_of runs a logger on a temporary file so that the tests
 * can search its exact bytes.
 */
#include "app/logging.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace qlm::logging {
namespace {

// Everything a logger built from these settings writes for a few events.
std::string output_of(const LogSettings& settings, const std::string& target) {
  std::FILE* f = std::tmpfile();
  {
    // The logger has a block of its own, so this handle to it is gone before the file is read back
    // and closed.
    auto logger = make_logger(f, settings, target);
    logger->debug("a debug event");
    logger->info("an info event");
    logger->warn("a warning");
    logger->error("an error");
  }
  std::fflush(f);
  // Going from writing to reading on one stream needs a flush or a reposition in between; this
  // also returns to the first line.
  std::rewind(f);
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

TEST(LogFilter, ParsesDirectivesOrRejectsTheWholeValue) {
  struct Case {
    const char* value;
    bool ok;
    // Compared only when the value parses.
    size_t directives;
  } cases[] = {
      {"", true, 0},
      {",,,", true, 0},
      {"info", true, 1},
      {"quillmere=debug", true, 1},
      {"quillmere::shell=trace, quillmere=warn", true, 2},
      {"WARN", true, 1},
      {"quillmere", true, 1},  // a bare target admits all of its levels
      {"quillmere=loud", false, 0},
      {"quillmere=info,=debug", false, 0},
      {"quill mere=info", false, 0},
      {"a=b=c", false, 0},
  };
  for (const auto& c : cases) {
    auto parsed = parse_filter(c.value);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.value;
    if (parsed) {
      EXPECT_EQ(parsed->size(), c.directives) << c.value;
    }
  }
}

TEST(LogFilter, TheLongestMatchingTargetDecides) {
  // Length decides, not position: `quillmere::shell=error` wins for `quillmere::shell::window`
  // over the shorter `quillmere=debug`, and the bare `info` covers targets that no other directive
  // matches.
  LogSettings s = settings_from("info,quillmere::shell=error,quillmere=debug", nullptr);
  EXPECT_EQ(level_for(s, "quillmere"), spdlog::level::debug);
  EXPECT_EQ(level_for(s, "quillmere::shell::window"), spdlog::level::err);
  EXPECT_EQ(level_for(s, "webkit"), spdlog::level::info);
  // Without a bare level, an unmatched target is switched off.
  EXPECT_EQ(level_for(settings_from("quillmere=info", nullptr), "webkit"), spdlog::level::off);
}

TEST(Logging, DefaultFilterShowsOwnEventsFromInfoOnly) {
  // No filter, one with a faulty directive and one that is not valid UTF-8 all lead to the same
  // default.
  for (const char* filter : {static_cast<const char*>(nullptr), "quillmere=info,nonsense=", "\xff\xfe"}) {
    LogSettings s = settings_from(filter, "1");
    std::string own = output_of(s, "quillmere::commands");
    EXPECT_EQ(own.find("a debug event"), std::string::npos);
    EXPECT_NE(own.find("an info event"), std::string::npos);
    EXPECT_NE(own.find("a warning"), std::string::npos);
    EXPECT_NE(own.find("quillmere::commands: an error"), std::string::npos);
    EXPECT_EQ(output_of(s, "libsoup"), "");
  }
}

TEST(Logging, AnEmptyFilterOrOnlyCommasPrintsNothing) {
  // Empty is not the same as unset: it parses to no directives, so nothing is admitted, while null
  // brings the default filter.
  EXPECT_EQ(output_of(settings_from("", nullptr), "quillmere"), "");
  EXPECT_EQ(output_of(settings_from(",,", nullptr), "quillmere"), "");
}

TEST(Logging, ColoursFollowNoColorEvenIntoAFile) {
  EXPECT_NE(output_of(settings_from(nullptr, nullptr), "quillmere").find("\x1b["), std::string::npos);
  // An empty value leaves the colours on, just like null.
  EXPECT_NE(output_of(settings_from(nullptr, ""), "quillmere").find("\x1b["), std::string::npos);
  std::string plain = output_of(settings_from(nullptr, "1"), "quillmere");
  EXPECT_FALSE(plain.empty());
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
}

TEST(Logging, LinesCarryAUtcTimeStampLevelAndTarget) {
  std::string out = output_of(settings_from(nullptr, "1"), "quillmere::shell");
  std::string first = out.substr(0, out.find('\n'));
  // 2026-01-02T03:04:05.123456Z info quillmere::shell: an info event
  ASSERT_GE(first.size(), 28u);
  // Positions follow the example above: the date fills 0 to 9, the time 11 to 18, and six decimals
  // 20 to 25.
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], 'T');
  EXPECT_EQ(first[19], '.');
  EXPECT_EQ(first[26], 'Z');
  EXPECT_EQ(first.substr(27), " info quillmere::shell: an info event");
}

}  // namespace
}  // namespace qlm::logging
