/*
 * Runs a table of settings and environment variables through gateway_config() and compares the
 * resulting address, key and model, or the lack of a configuration.
 */
#include "llm/gateway.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "llm_test_support.hpp"
#include "test_support.hpp"

namespace qlm::llm {
namespace {

using test::ScopedEnv;

TEST(GatewayConfig, SettingsFirstThenEnvironment) {
  struct Case {
    const char* name;
    AppSettings settings;
    std::map<std::string, std::optional<std::string>> env;
    std::optional<GatewayConfig> expected;
  };
  auto settings = [](std::optional<std::string> key, std::optional<std::string> base, std::optional<std::string> model) {
    AppSettings s;
    s.helvaner_api_key = std::move(key);
    s.helvaner_base_url = std::move(base);
    s.helvaner_model = std::move(model);
    return s;
  };
  const std::string def = kDefaultGatewayBaseUrl;
  const std::vector<Case> cases = {
      {"nothing", settings({}, {}, {}), {}, std::nullopt},
      {"setting key kept untrimmed", settings(" k ", {}, {}), {}, GatewayConfig{def, " k ", "auto/best-free"}},
      {"blank setting key falls to env", settings("  ", {}, {}), {{"HELVANER_API_KEY", "e"}},
       GatewayConfig{def, "e", "auto/best-free"}},
      {"second env name", settings({}, {}, {}), {{"HELVANE_API_KEY", "e2"}}, GatewayConfig{def, "e2", "auto/best-free"}},
      {"blank first env hides the second", settings({}, {}, {}), {{"HELVANER_API_KEY", " "}, {"HELVANE_API_KEY", "e2"}},
       std::nullopt},
      {"trailing slashes removed", settings("k", "https://gw.example//", "m"), {}, GatewayConfig{"https://gw.example", "k", "m"}},
      {"blank settings fall to env unchanged", settings("k", " ", ""),
       {{"HELVANER_BASE_URL", "http://env/ "}, {"HELVANER_MODEL", " em"}}, GatewayConfig{"http://env/ ", "k", " em"}},
      {"blank env base is taken as is", settings("k", {}, {}), {{"HELVANER_BASE_URL", ""}}, GatewayConfig{"", "k", "auto/best-free"}},
  };
  for (const auto& c : cases) {
    // Clearing comes first so the case's own variables are laid over an empty set. Both are undone
    // in reverse order at the end of each round.
    ScopedEnv clear(test::cleared_llm_env());
    ScopedEnv env(c.env);
    // The configuration is read inside the loop, after the variables are set, so each case sees
    // its own environment.
    auto got = gateway_config(c.settings, read_config());
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    // Both sides are known to agree here, so an empty result means there are no fields to compare
    // and a filled one makes c.expected usable.
    if (!got) continue;
    EXPECT_EQ(got->base_url, c.expected->base_url) << c.name;
    EXPECT_EQ(got->api_key, c.expected->api_key) << c.name;
    EXPECT_EQ(got->model, c.expected->model) << c.name;
  }
}

}  // namespace
}  // namespace qlm::llm
