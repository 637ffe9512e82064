/*
 * Checks where the llama.cpp program is looked for: the path in QLM_LLAMA_CLI first, then the
 * folders on PATH.
 */
#include "llm/llama_tool.hpp"

#include <gtest/gtest.h>

#include "llm_test_support.hpp"
#include "test_support.hpp"

namespace qlm::llm {
namespace {

using test::ScopedEnv;

TEST(LlamaTool, EnvironmentVariableMustNameARegularFile) {
  test::TempDir dir;
  auto tool = test::make_llama_standin(dir.path(), "{}");
  // PATH names a folder that does not exist, so a program installed on the machine cannot change
  // the first two results.
  ScopedEnv path({{"PATH", (dir / "nothing-here").string()}});
  {
    ScopedEnv env({{"QLM_LLAMA_CLI", tool.string()}});
    EXPECT_EQ(locate_llama_cli(), tool);
  }
  {
    ScopedEnv env({{"QLM_LLAMA_CLI", dir.path().string()}});  // a folder is ignored
    EXPECT_EQ(locate_llama_cli(), std::nullopt);
  }
  {
    ScopedEnv env({{"QLM_LLAMA_CLI", std::nullopt}, {"PATH", dir.path().string()}});
    EXPECT_EQ(locate_llama_cli(), dir / "llama-completion");
  }
}

}  // namespace
}  // namespace qlm::llm
