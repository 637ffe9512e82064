// The voice engine's commands (`model_status`, `machine_check`) through `quillmere invoke`.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <signal.h>

#include <chrono>
#include <future>
#include <iostream>

#include "util/config.hpp"
#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "env_guard.hpp"
#include "free_port.hpp"
#include "test_support.hpp"
#include "status/status_fixture.hpp"
#include "tts/engine_process.hpp"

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
                      "asr_engine", "asr_message", "engine_note"}));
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

// The stock engine started by the studio, then stopped (SIGSTOP: a model load that hangs, a
// swapped-out process), with the page going on through the dispatcher.
TEST(StoppedEngine, HoldsNothingElseAndSpeechEndsWithTheSentence) {
  if (!stock_engine_interpreter()) GTEST_SKIP() << "the stock voice engine (python3, flite, pocketsphinx) is needed";
  test::TempDir home;
  test::ScopedEnv env{test::EnvVars{{"QLM_SIDECAR_PYTHON", "/usr/bin/python3"},
                                    {"QLM_TTS_ENGINE", std::nullopt},
                                    {"QLM_ENGINE_ANSWER_SECONDS", "2"}}};
  auto opened = open_app_state(home / "data", read_config());
  ASSERT_TRUE(opened) << opened.error().what();
  std::unique_ptr<AppState> state = std::move(*opened);
  ASSERT_EQ(state->engine->answer_window, std::chrono::seconds(2));
  state->engine->port = test::free_port();
  commands::register_all_commands();
  auto call = [&](const std::string& name, const nlohmann::json& args) {
    return invoke_and_wait(state.get(), name, args);
  };
  const std::string project = nlohmann::json::parse(call("create_project", {{"title", "B"}, {"author", "A"}}).json)["id"];
  std::string voice;
  for (const auto& v : nlohmann::json::parse(call("list_voices", nlohmann::json::object()).json))
    if (v["name"] == "Narrator Neutral") voice = v["id"];
  auto speak = [&](const std::string& text) {
    return call("speak_paragraph", {{"projectId", project}, {"voiceId", voice}, {"text", text}});
  };
  Answer first = speak("The harbour was quiet before dawn.");
  ASSERT_TRUE(first.ok) << first.json;
  const pid_t engine = state->engine->live_pid.load();
  ASSERT_GT(engine, 0);
  ASSERT_EQ(::kill(engine, SIGSTOP), 0);

  // Speech to the stopped engine while the page goes on asking for other things.
  auto spoken = std::async(std::launch::async, [&] { return speak("A single boat came home with its lamp lit."); });
  using clock = std::chrono::steady_clock;
  using ms = std::chrono::milliseconds;
  const auto stopped = clock::now();
  std::string took;
  for (const char* name : {"get_settings", "enrolment_script"}) {
    const auto asked = clock::now();
    Answer a = call(name, nlohmann::json::object());
    EXPECT_TRUE(a.ok) << name << ": " << a.json;
    EXPECT_LT(clock::now() - asked, std::chrono::seconds(1)) << name << " waited for the engine";
    took += std::string(name) + " " + std::to_string(std::chrono::duration_cast<ms>(clock::now() - asked).count()) + " ms, ";
  }
  const auto asked = clock::now();
  Answer report = call("model_status", nlohmann::json::object());
  ASSERT_TRUE(report.ok) << report.json;
  // Within the report's own limits: health checks of 0.5 s (their connections included)
  // and a status exchange of 5 s.
  EXPECT_LT(clock::now() - asked, std::chrono::seconds(12));
  took += "model_status " + std::to_string(std::chrono::duration_cast<ms>(clock::now() - asked).count()) + " ms, ";
  ASSERT_EQ(spoken.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "speech still waits";
  Answer refused = spoken.get();
  took += "speech refused after " + std::to_string(std::chrono::duration_cast<ms>(clock::now() - stopped).count()) +
          " ms (answer window 2 s)";
  std::cout << "[ engine stopped: " << took << " ]\n";
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(nlohmann::json::parse(refused.json), kEngineDoesNotAnswer);
  EXPECT_EQ(::kill(engine, 0), -1) << "the stuck engine was stopped";

  // The next request starts another engine, and speech works again.
  Answer again = speak("A single boat came home with its lamp lit.");
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_NE(state->engine->live_pid.load(), engine);
  std::lock_guard lk(state->engine->lock);
  stop_voice_engine(*state->engine);
}

// Another program on the engine's port: this studio's engine runs on a spare port for the
// run, and the report says why.
TEST_F(Status, AWakeWithTheSetPortTakenNamesItAndUsesAnother) {
  if (!stock_engine_interpreter()) GTEST_SKIP() << "the stock voice engine (python3, flite, pocketsphinx) is needed";
  const test::LoopbackListener other;
  nlohmann::json settings = test::invoke_ok(home_.path(), "get_settings", nlohmann::json::object());
  settings["sidecar_port"] = other.port();
  test::invoke_ok(home_.path(), "update_settings", {{"settings", settings}});
  nlohmann::json woken = test::invoke_ok(home_.path(), "wake_voice_engine", nlohmann::json::object());
  ASSERT_TRUE(woken["engine_note"].is_string()) << woken.dump();
  EXPECT_NE(woken["engine_note"].get<std::string>().find("Port " + std::to_string(other.port()) + " "),
            std::string::npos)
      << woken["engine_note"];
  EXPECT_EQ(woken["tts_engine"], "flite");
  EXPECT_EQ(woken["asr_available"], true) << woken.dump();
}

}  // namespace
}  // namespace qlm
