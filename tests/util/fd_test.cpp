#include "util/fd.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace qlm {
namespace {

// A test runner does not ignore SIGPIPE: a write to a pipe whose reader has gone would end
// this whole process if the signal were not taken back.
TEST(WriteAllToPipe, AGoneReaderIsAnErrorNotTheEndOfTheProcess) {
  UniqueFd r, w;
  ASSERT_TRUE(make_pipe(r, w));
  const std::string data(1 << 17, 'x');
  r.reset();
  EXPECT_EQ(write_all_to_pipe(w.get(), data.data(), data.size()), EPIPE);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  sigset_t mask;
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);  // the thread's mask is as it was

  ASSERT_TRUE(make_pipe(r, w));
  EXPECT_EQ(write_all_to_pipe(w.get(), "abc", 3), 0);
  char got[4] = {};
  EXPECT_EQ(::read(r.get(), got, 3), 3);
  EXPECT_STREQ(got, "abc");
}

}  // namespace
}  // namespace qlm
