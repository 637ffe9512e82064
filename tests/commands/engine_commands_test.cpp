// The voice engine's commands (`model_status`, `machine_check`) through `quillmere invoke`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "status/status_fixture.hpp"

namespace qlm {
namespace {

using engine_fixtures::Status;

TEST_F(Status, CommandAnswersEveryMemberInOrder) {
  // The engine's port is the studio's setting: at the default one, an engine that a test
  // running beside this one started would answer for it.
  const test::RefusingPort nobody;
  nlohmann::json settings = test::invoke_ok(home_.path(), "get_settings", nlohmann::json::object());
  settings["sidecar_port"] = nobody.port();
  test::invoke_ok(home_.path(), "update_settings", {{"settings", settings}});
  auto out = test::run_invoke(home_.path(), "model_status");
  ASSERT_EQ(out.exit_code, 0) << out.err;
  auto j = nlohmann::ordered_json::parse(out.out);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "llm_installed", "llm_path", "tts_nano_installed", "tts_turbo_installed", "ffmpeg_available",
                      "models_dir", "helvaner_configured", "llm_preferred", "tts_engine", "speech_available",
                      "supports_cloning", "tts_device", "neural_engine_installed", "kokoro_installed",
                      "engine_starting", "python_available", "neural_engine_dir", "ffmpeg_bundled", "ffmpeg_path",
                      "ffmpeg_version", "llama_available", "llama_bundled", "llm_model_name", "asr_available",
                      "asr_engine", "asr_message"}));
  EXPECT_EQ(j["models_dir"], (data_dir() / "models").string());
  EXPECT_EQ(j["neural_engine_dir"], (data_dir() / "venv").string());
  EXPECT_EQ(j["neural_engine_installed"], false);
  EXPECT_EQ(j["llm_preferred"], "heuristic");
  EXPECT_EQ(j["speech_available"], j["tts_engine"] != "none");
  EXPECT_EQ(j["asr_engine"], nullptr);

  auto check = test::run_invoke(home_.path(), "machine_check");
  ASSERT_EQ(check.exit_code, 0) << check.err;
  auto m = nlohmann::ordered_json::parse(check.out);
  keys.clear();
  for (auto it = m.begin(); it != m.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"apple_silicon", "ram_bytes", "free_disk_bytes", "install_problems", "warnings",
                                      "cpu_maker"}));
  EXPECT_GT(m["ram_bytes"].get<uint64_t>(), 0u);
}

}  // namespace
}  // namespace qlm
