#pragma once
// A fresh store in a test home whose voice engine listens on a port of its own, with the
// engine's environment cleared, for the tests of the readiness report and its commands.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tts/engine_handle.hpp"
#include "db/store.hpp"
#include "env_guard.hpp"
#include "free_port.hpp"
#include "test_support.hpp"
#include "tts/engine_process.hpp"
#include "tts/installer.hpp"
#include "status/model_status.hpp"
#include "util/config.hpp"

namespace qlm::engine_fixtures {

inline void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

class Status : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_app_state(data_dir(), read_config());
    ASSERT_TRUE(opened) << opened.error().what();
    state_ = std::move(*opened);
    state_->engine = std::make_shared<VoiceEngineHandle>(data_dir() / "models", test::free_port());
  }
  void TearDown() override {
    if (!state_) return;
    std::lock_guard lk(state_->engine->lock);
    stop_voice_engine(*state_->engine);
  }
  fs::path data_dir() const { return test::data_dir_for(home_.path()); }
  // An engine that counts as installed; its "interpreter" is a script.
  void fake_installed_engine(const std::string& python_script) {
    write_text(data_dir() / "venv" / "bin" / "python", python_script);
    ::chmod((data_dir() / "venv" / "bin" / "python").c_str(), 0755);
    write_text(data_dir() / "venv" / kNeuralMarker, "host=/usr/bin/python3\n");
  }

  test::TempDir home_;
  test::ScopedEnv env_{test::EnvVars{{"HOME", home_.path().string()},
                                    {"XDG_DATA_HOME", (home_.path() / "data").string()},
                                    {"QLM_TTS_ENGINE", std::nullopt},
                                    {"QLM_ALLOW_MOCK_TTS", std::nullopt},
                                    {"QLM_SIDECAR_PYTHON", std::nullopt},
                                    {"QLM_IGNORE_HOST_PYTHON", std::nullopt},
                                    {"QLM_PIP_INDEX_URL", std::nullopt}}};
  std::unique_ptr<AppState> state_;
};

}  // namespace qlm::engine_fixtures
