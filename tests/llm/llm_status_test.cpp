// The local model choice and the `llm_status` command, over a real store.
#include <gtest/gtest.h>
#include <sys/time.h>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "db/store.hpp"
#include "llm/llm_client.hpp"
#include "llm_test_support.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"

namespace qlm::llm {
namespace {

namespace fs = std::filesystem;

class LocalModel : public ::testing::Test {
 protected:
  void SetUp() override {
    auto st = open_app_state(dir_ / "data");
    ASSERT_TRUE(st) << st.error().what();
    state_ = std::move(*st);
    folder_ = dir_ / "data" / "models" / "llm";
    fs::create_directories(folder_);
  }
  // A file of the given size whose modification time is `age_s` seconds in the past.
  fs::path make_file(const fs::path& p, uintmax_t size, int age_s = 0) {
    test::write_text(p, "");
    // The size is set before the time, because resizing changes the modification time. No content
    // is needed to get a file of some megabytes.
    fs::resize_file(p, size);
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_s));
    return p;
  }
  void set_model_path(std::optional<std::string> p) {
    std::lock_guard lk(state_->settings_lock);
    state_->settings.llm_model_path = std::move(p);
  }

  test::ScopedEnv env_{test::cleared_llm_env()};
  test::TempDir dir_;
  // Declared after dir_, so it is destroyed first and the store is gone before its directory
  // object.
  std::unique_ptr<AppState> state_;
  fs::path folder_;
};

TEST_F(LocalModel, NewestLargeGgufInTheModelFolder) {
  EXPECT_EQ(find_local_llm_model(*state_), std::nullopt);
  make_file(folder_ / "old.gguf", 1'200'000, 300);
  auto newer = make_file(folder_ / "newer.gguf", 1'200'000, 100);
  make_file(folder_ / "small.gguf", 500'000, 0);
  // This file and the next two are large and newer than the expected one, so each would win if its
  // name were accepted. The suffix must be lower case, and a bare ".gguf" has no extension for
  // std::filesystem. small.gguf above fails on size instead.
  make_file(folder_ / "CAPS.GGUF", 2'000'000, 0);
  make_file(folder_ / ".gguf", 2'000'000, 0);
  make_file(folder_ / "notes.txt", 2'000'000, 0);
  EXPECT_EQ(find_local_llm_model(*state_), newer);
}

TEST_F(LocalModel, ConfiguredFileWinsAndATinyModelGivesWayToTheDefault) {
  // Ten bytes would be too small for the folder search; a configured path is taken whatever its
  // size.
  auto mine = make_file(dir_ / "mine.gguf", 10);
  auto tiny = make_file(dir_ / "TinyLlama-1.1B.gguf", 10);
  make_file(folder_ / "newest.gguf", 2'000'000);
  set_model_path(mine.string());
  EXPECT_EQ(find_local_llm_model(*state_), mine);
  set_model_path(tiny.string());
  EXPECT_EQ(find_local_llm_model(*state_), tiny);  // the default model is not there yet
  // Found by its name, again with only ten bytes, and preferred to the configured tiny model.
  auto def = make_file(folder_ / kDefaultLocalModelFile, 10);
  EXPECT_EQ(find_local_llm_model(*state_), def);
  set_model_path((dir_ / "gone.gguf").string());  // a missing file counts as not configured
  // Back to the folder search: the default file was written later, but its ten bytes keep it out.
  EXPECT_EQ(find_local_llm_model(*state_), folder_ / "newest.gguf");
}

TEST_F(LocalModel, StatusCommandReportsTheBackEndInUseButNeverTheKey) {
  commands::register_all_commands();
  auto status = [&] {
    Answer a = invoke_and_wait(state_.get(), "llm_status", nlohmann::json::object());
    EXPECT_TRUE(a.ok) << a.json;
    return a.json;
  };
  EXPECT_EQ(status(),
            R"({"local_available":false,"cloud_configured":false,"preferred":"heuristic",)"
            R"("helvaner_base_url":null,"helvaner_model":null})");
  {
    // The block releases the lock before the next command runs.
    std::lock_guard lk(state_->settings_lock);
    state_->settings.helvaner_api_key = "sk-never-shown";
  }
  // The whole answer is compared, so a leaked key would fail here. A stored key is enough to count
  // as configured; address and model come from defaults.
  EXPECT_EQ(status(), std::string(R"({"local_available":false,"cloud_configured":true,"preferred":"helvaner",)") +
                          R"("helvaner_base_url":")" + kDefaultGatewayBaseUrl + R"(","helvaner_model":"auto/best-free"})");
}

}  // namespace
}  // namespace qlm::llm
