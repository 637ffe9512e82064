// The language-model commands through the dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "app/dispatcher.hpp"
#include "commands/registry.hpp"
#include "llm/downloads_fixture.hpp"
#include "llm/llm_client.hpp"
#include "llm/model_download.hpp"
#include "llm/local_model_fixture.hpp"

namespace qlm::llm {
namespace {

using fixtures::Downloads;
using fixtures::kModel;
using fixtures::LocalModel;
namespace fs = std::filesystem;

// The answer is compared as one whole string both times, so a key that leaked under any field name
// would break the match. With nothing set the heuristic is preferred and both gateway fields are
// null; storing a key alone turns the cloud on and fills in the default address and model.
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
    // The inner block gives settings_lock back before the next status() call, so the command does
    // not run while this thread still holds the lock.
    std::lock_guard lk(state_->settings_lock);
    state_->settings.helvaner_api_key = "sk-never-shown";
  }
  EXPECT_EQ(status(), std::string(R"({"local_available":false,"cloud_configured":true,"preferred":"helvaner",)") +
                          R"("helvaner_base_url":")" + kDefaultGatewayBaseUrl + R"(","helvaner_model":"auto/best-free"})");
}

TEST_F(Downloads, WritingModelFillsTheSettingOnlyWhenBlank) {
  state_->config.llm_model_url = server_.url("/model.bin");
  const fs::path dest = models() / "llm" / "qwen2.5-3b-instruct-q4_k_m.gguf";
  {
    std::lock_guard lk(state_->settings_lock);
    // Three spaces, not an empty string, so a path made of white space has to count as blank for
    // the download to fill it in.
    state_->settings.llm_model_path = "   ";
  }
  Answer a = invoke("download_model", "llm");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(answer_text(a), "Writing model installed (1 MB). Chapter splitting and drafts now run on this computer.");
  EXPECT_EQ(model_setting(), dest.string());
  EXPECT_EQ(events_.all().back().label, "Writing model (Qwen2.5 3B)");

  Answer again = invoke("download_model_placeholder", "llm");
  ASSERT_TRUE(again.ok);
  EXPECT_EQ(answer_text(again), "The writing model is already installed (" + dest.string() + ").");

  // The file is removed so that the next call cannot be answered from an installed copy and goes
  // through a real install, this time with a path of the user's own in the setting.
  fs::remove(dest);
  {
    std::lock_guard lk(state_->settings_lock);
    state_->settings.llm_model_path = "/models/mine.gguf";
  }
  ASSERT_TRUE(invoke("download_model", "llm").ok);
  EXPECT_EQ(model_setting(), "/models/mine.gguf");
}

TEST_F(Downloads, FailedWritingModelLeavesAReadmeAndNoModel) {
  // Two kinds of failure: an answer of 404, whose reason carries the address, and a body that
  // stops after 400 of its 1000 bytes, whose reason gives the counts instead. The address still
  // ends the README in both cases.
  for (const std::string path : {"/missing", "/cut"}) {
    const std::string address = server_.url(path);
    state_->config.llm_model_url = address;
    Answer a = invoke("download_model", "llm");
    ASSERT_FALSE(a.ok) << path;
    const std::string why =
        path == "/cut" ? "download ended early (400 of 1000 bytes)" : address + ": status code 404";
    EXPECT_EQ(answer_text(a), "The writing model could not be downloaded (" + why +
                                  "). Chapter splitting keeps working without it, using the built-in splitter.");
    // The whole file is compared, so on the second pass this also shows that the first failure's
    // note was replaced and not added to.
    EXPECT_EQ(test::read_text(models() / "llm" / "README.txt"),
              "Automatic download failed (" + why +
                  ").\nPlace a Q4_K_M GGUF in this folder and reopen the app.\nSuggested: " + address + "\n");
    EXPECT_FALSE(fs::exists(models() / "llm" / "qwen2.5-3b-instruct-q4_k_m.gguf"));
    EXPECT_FALSE(model_setting());
  }
}

TEST_F(Downloads, BothWhisperKeysFetchTheSameFile) {
  state_->config.whisper_model_url = server_.url("/model.bin");
  const fs::path dest = models() / "asr" / "ggml-tiny.en.bin";
  Answer a = invoke("download_model", "whisper-tiny");
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_TRUE(answer_text(a).starts_with("Whisper tiny installed (1 MB). "));
  // A copy of the events so far. Its size is the baseline for the second request, which must add
  // no event.
  auto ev = events_.all();
  EXPECT_EQ(ev.back().key, "whisper");
  EXPECT_EQ(ev.back().label, "Whisper tiny (speech-to-text)");
  Answer again = invoke("download_model", "whisper");
  ASSERT_TRUE(again.ok);
  EXPECT_TRUE(answer_text(again).starts_with("Whisper tiny is already installed (" + dest.string() + ")."));
  EXPECT_EQ(events_.all().size(), ev.size());  // nothing fetched the second time
  EXPECT_FALSE(model_setting());
}

TEST_F(Downloads, InstalledMeansMoreThanAMillionBytes) {
  state_->config.whisper_model_url = server_.url("/model.bin");
  const fs::path dest = models() / "asr" / "ggml-tiny.en.bin";
  fs::create_directories(dest.parent_path());
  // Exactly one million bytes is still too small, as the limit itself does not count; one byte
  // more, set further down by resize_file, does.
  test::write_text(dest, std::string(1'000'000, 'x'));
  EXPECT_FALSE(model_installed(dest));
  // A file too short to count as installed does not block the download, which puts the full model
  // in its place.
  ASSERT_TRUE(invoke("download_model", "whisper").ok);
  EXPECT_EQ(fs::file_size(dest), kModel.size());
  fs::resize_file(dest, 1'000'001);
  EXPECT_TRUE(model_installed(dest));
}

TEST_F(Downloads, FailedWhisperLeavesItsReadme) {
  const std::string address = server_.url("/missing");
  state_->config.whisper_model_url = address;
  Answer a = invoke("download_model", "whisper");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(answer_text(a), "Whisper weights could not be downloaded (" + address +
                                ": status code 404). Manuscript checks stay disabled until a local ASR engine is present.");
  EXPECT_TRUE(test::read_text(models() / "asr" / "README.txt")
                  .starts_with("Automatic download failed (" + address + ": status code 404).\nPlace ggml-tiny.en.bin"));
}

TEST_F(Downloads, SecondDownloadOfTheSameModelIsRefusedWhileOneRuns) {
  state_->config.whisper_model_url = server_.url("/held");
  std::thread first([&] { EXPECT_TRUE(invoke("download_model", "whisper").ok); });
  {
    // Waits until the first request has reached the held address. Without this the second call
    // could win the race and become the download that runs.
    std::unique_lock lk(held_lock_);
    held_cv_.wait(lk, [this] { return held_seen_; });
  }
  Answer second = invoke("download_model", "whisper-tiny");
  // The first download must be let go before the join, or the join would wait for ever. The
  // assertions come after it because a failed ASSERT leaves the test, and destroying a thread that
  // was not joined ends the whole program.
  release_held();
  first.join();
  ASSERT_FALSE(second.ok);
  EXPECT_EQ(answer_text(second), "A download of this model is already running.");
  EXPECT_EQ(fs::file_size(models() / "asr" / "ggml-tiny.en.bin"), kModel.size());
}

TEST_F(Downloads, OtherKeys) {
  // Keys are matched with their case, so "LLM" is not "llm", and an unknown key must not leave a
  // README in the folder of the model it resembles.
  Answer unknown = invoke("download_model", "LLM");
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(answer_text(unknown), "Unknown model key: LLM");
  EXPECT_FALSE(fs::exists(models() / "llm" / "README.txt"));

  Answer tts = invoke("download_model", "tts-nano");
  ASSERT_FALSE(tts.ok);
  const fs::path folder = models() / "tts" / "chatterbox-nano";
  EXPECT_TRUE(test::read_text(folder / "README.txt").starts_with("Chatterbox ONNX weights are not distributed"));
  // The answer depends on which speech engine this machine has, so the test asks the same
  // detection first and then expects the matching text.
  const std::string engine = detect_speech_engine(state_->config.test_tone);
  if (engine == "none") {
    EXPECT_TRUE(answer_text(tts).starts_with("No speech engine available."));
  } else {
    EXPECT_EQ(answer_text(tts), "Chatterbox weights are not available to download in this build. Narration will use "
                                "system speech (" + engine + "). To use Chatterbox, place its ONNX weights in " +
                                    folder.string() + " and restart.");
  }
  // An empty argument object: a missing key is an error and not a default model.
  Answer missing_arg = invoke_and_wait(state_.get(), "download_model", nlohmann::json::object());
  EXPECT_FALSE(missing_arg.ok);
}

}  // namespace
}  // namespace qlm::llm
