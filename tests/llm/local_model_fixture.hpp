#pragma once
// A real store with an empty local-model folder and the language-model environment
// cleared, for the tests of the local model choice and of the status command.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "tts/engine_handle.hpp"
#include "db/store.hpp"
#include "llm/llm_test_support.hpp"
#include "test_support.hpp"
#include "util/config.hpp"

namespace qlm::llm::fixtures {

namespace fs = std::filesystem;

class LocalModel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = open_app_state(dir_ / "data", read_config());
    ASSERT_TRUE(st) << st.error().what();
    state_ = std::move(*st);
    folder_ = dir_ / "data" / "models" / "llm";
    fs::create_directories(folder_);
  }
  // A file of the given size whose modification time is `age_s` seconds in the past.
  fs::path make_file(const fs::path& p, uintmax_t size, int age_s = 0) {
    qlm::test::write_text(p, "");
    fs::resize_file(p, size);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    return p;
  }
  void set_model_path(std::optional<std::string> p) {
    std::lock_guard lk(state_->settings_lock);
    state_->settings.llm_model_path = std::move(p);
  }

  qlm::test::ScopedEnv env_{qlm::test::cleared_llm_env()};
  qlm::test::TempDir dir_;
  std::unique_ptr<AppState> state_;
  fs::path folder_;
};

}  // namespace qlm::llm::fixtures
