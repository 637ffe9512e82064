/*
 * Exercises the helpers for time text, UUIDs, JSON output, child processes, pipes and child paths;
 * the tests share no state. The process tests start real programs (sh, cat, sleep, printf), which
 * must be on PATH. Their results have two levels: a program that cannot be started gives an error,
 * while one that ran and failed or timed out gives a value whose success() is false.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <regex>

#include "util/fd.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

using namespace std::chrono;

TEST(Time, FewestFractionDigitsAndUtcOffset) {
  SysTime base = SysTime(seconds(1767225600));  // 2026-01-01T00:00:00Z
  struct Case {
    nanoseconds frac;
    const char* want;
  } cases[] = {
      {nanoseconds(0), "2026-01-01T00:00:00+00:00"},
      {milliseconds(120), "2026-01-01T00:00:00.120+00:00"},
      {microseconds(123456), "2026-01-01T00:00:00.123456+00:00"},
      {nanoseconds(1), "2026-01-01T00:00:00.000000001+00:00"},
      {microseconds(5000), "2026-01-01T00:00:00.005+00:00"},
  };
  for (const auto& c : cases) {
    std::string text = format_rfc3339(base + c.frac);
    EXPECT_EQ(text, c.want);
    auto back = parse_rfc3339(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, base + c.frac);
  }
}

TEST(Time, ParsesOffsetsAndRefusesJunk) {
  EXPECT_EQ(parse_rfc3339("2026-01-01T02:00:00+02:00"), SysTime(seconds(1767225600)));
  EXPECT_EQ(parse_rfc3339("2026-01-01T00:00:00Z"), SysTime(seconds(1767225600)));
  EXPECT_FALSE(parse_rfc3339("yesterday"));
  EXPECT_FALSE(parse_rfc3339("2026-01-01T00:00:00"));
}

TEST(Uuid, Version4LowerCase) {
  // The third group starts with the version, 4; the fourth starts with 8, 9, a or b, the digits
  // whose top two bits are 10.
  std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  std::string a = new_uuid(), b = new_uuid();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_NE(a, b);
}

TEST(Json, FloatsKeepPointAndNonFiniteIsNull) {
  Json j = Json::object();
  // 90.0 must not shrink to 90, and JSON has no NaN or infinity, so those share null with the
  // absent value.
  j["whole"] = json_float(90.0);
  j["neg"] = json_float(-23.0);
  j["frac"] = json_float(0.1);
  j["nan"] = json_float(std::nan(""));
  j["inf"] = json_float(std::numeric_limits<double>::infinity());
  j["absent"] = json_float(std::nullopt);
  EXPECT_EQ(json_dump(j), R"({"whole":90.0,"neg":-23.0,"frac":0.1,"nan":null,"inf":null,"absent":null})");
}

TEST(Json, DeclarationOrderForRecordsSortedForMaps) {
  Json rec = Json::object();
  rec["zeta"] = 1;
  rec["alpha"] = 2;
  // Keys of an object come out in the order they were set, not sorted.
  EXPECT_EQ(json_dump(rec), R"({"zeta":1,"alpha":2})");
  std::map<std::string, int> m{{"zeta", 1}, {"alpha", 2}};
  EXPECT_EQ(json_dump(json_sorted_map(m)), R"({"alpha":2,"zeta":1})");
}

TEST(Process, CapturesOutputFeedsInputAndReportsExit) {
  // cat reads to the end of its input, so the shell reaches "exit 3" only once the input pipe has
  // been closed.
  auto r = run_process({.argv = {"sh", "-c", "cat; echo err >&2; exit 3"}, .stdin_data = std::string("hello")});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "hello");
  EXPECT_EQ(r->err, "err\n");
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
}

TEST(Process, LargeInputAndOutputDoNotDeadlock) {
  // 4 MiB is far more than a pipe holds: writing all the input before reading any output would
  // leave both sides blocked.
  std::string big(4 * 1024 * 1024, 'x');
  auto r = run_process({.argv = {"cat"}, .stdin_data = big});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out.size(), big.size());
}

TEST(Process, TimeOutKillsTheChild) {
  auto r = run_process({.argv = {"sleep", "30"}, .timeout = milliseconds(200)});
  // A timeout is a value with timed_out set, not an error.
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->timed_out);
  EXPECT_FALSE(r->success());
}

TEST(Process, MissingProgramIsAnIoError) {
  auto r = run_process({.argv = {"/nonexistent/program"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Io);
  auto r2 = run_process({.argv = {"no-such-program-qlm"}});
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error().what(), "No such file or directory");
}

TEST(Process, ArgumentsAreNeverShellInterpreted) {
  // A shell would have turned $(echo hi) into hi; printf must get the text as one untouched
  // argument.
  auto r = run_process({.argv = {"printf", "%s", "$(echo hi); rm -rf /"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "$(echo hi); rm -rf /");
}

// A test runner does not ignore SIGPIPE: a write to a pipe whose reader has gone would end
// this whole process if the signal were not taken back.
TEST(WriteAllToPipe, AGoneReaderIsAnErrorNotTheEndOfTheProcess) {
  UniqueFd r, w;
  ASSERT_TRUE(make_pipe(r, w));
  const std::string data(1 << 17, 'x');
  // With the only read end closed, a write fails with EPIPE and raises SIGPIPE.
  r.reset();
  EXPECT_EQ(write_all_to_pipe(w.get(), data.data(), data.size()), EPIPE);
  sigset_t pending;
  // A SIGPIPE left pending would strike as soon as it was unblocked, so it must be gone, not
  // merely held back.
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);  // the thread's mask is as it was

  ASSERT_TRUE(make_pipe(r, w));
  EXPECT_EQ(write_all_to_pipe(w.get(), "abc", 3), 0);
  // The zeroed fourth byte ends the string for the comparison below.
  char got[4] = {};
  EXPECT_EQ(::read(r.get(), got, 3), 3);
  EXPECT_STREQ(got, "abc");
}

TEST(Paths, ChildPathRefusesEscapes) {
  fs::path base = "/data/projects";
  EXPECT_EQ(child_path(base, "abc"), fs::path("/data/projects/abc"));
  // The name must be one ordinary path component; an absolute one would replace the base when
  // joined.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/etc"}) EXPECT_FALSE(child_path(base, bad)) << bad;
  EXPECT_TRUE(has_parent_step("/a/../b"));
  // Two dots inside a longer name are no parent step.
  EXPECT_FALSE(has_parent_step("/a/b..c/d"));
}

}  // namespace
}  // namespace qlm
