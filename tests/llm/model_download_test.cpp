#include "llm/model_download.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "commands/registry.hpp"
#include "db/store.hpp"
#include "llm_test_support.hpp"
#include "test_support.hpp"

namespace qlm::llm {
namespace {

namespace fs = std::filesystem;

struct Event {
  std::string key, label;
  uint64_t received = 0, total = 0;
  bool done = false;
  std::optional<std::string> error;
};

// Collects the "model-download" events sent while it lives.
class EventLog {
 public:
  EventLog() {
    id_ = events::add_listener([this](const std::string& name, const Json& p) {
      if (name != "model-download") return;
      Event e{p["key"], p["label"], p["received_bytes"], p["total_bytes"], p["done"], std::nullopt};
      if (!p["error"].is_null()) e.error = p["error"].get<std::string>();
      std::lock_guard lk(lock_);
      events_.push_back(std::move(e));
    });
  }
  ~EventLog() { events::remove_listener(id_); }
  std::vector<Event> all() {
    std::lock_guard lk(lock_);
    return events_;
  }

 private:
  int id_ = 0;
  std::mutex lock_;
  std::vector<Event> events_;
};

const std::string kModel(1'500'000, 'm');

// Sends `size` bytes in 64 KiB pieces without a length (chunked), stopping after `cut` bytes
// with a broken connection when `cut` is set, pausing `pause` between pieces.
httplib::ContentProviderWithoutLength pieces(size_t size, std::optional<size_t> cut = std::nullopt,
                                             std::chrono::milliseconds pause = {}) {
  auto sent = std::make_shared<size_t>(0);
  return [=](size_t, httplib::DataSink& sink) {
    if (cut && *sent >= *cut) return false;
    if (*sent >= size) {
      sink.done();
      return true;
    }
    if (pause.count() > 0 && *sent > 0) std::this_thread::sleep_for(pause);
    size_t n = std::min<size_t>(65536, size - *sent);
    sink.write(kModel.data(), n);
    *sent += n;
    return true;
  };
}

class Downloads : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& http = server_.http();
    http.Get("/model.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kModel, "application/octet-stream");
    });
    http.Get("/no-length", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", pieces(kModel.size()));
    });
    http.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(1000, "application/octet-stream", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write(kModel.data(), 400);
        return false;  // the connection drops after 400 of 1000 bytes
      });
    });
    http.Get("/cut-no-length", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", pieces(kModel.size(), 200'000));
    });
    http.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", pieces(4 * 65536, std::nullopt, std::chrono::milliseconds(300)));
    });
    http.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/missing"); });
    http.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lk(held_lock_);
      held_seen_ = true;
      held_cv_.notify_all();
      held_cv_.wait(lk, [this] { return held_released_; });
      res.set_content(kModel, "application/octet-stream");
    });
    http.Get("/exact", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1'000'000, 'x'), "application/octet-stream");
    });
    server_.start();
    auto st = open_database(dir_ / "data");
    ASSERT_TRUE(st) << st.error().what();
    state_ = std::move(*st);
    commands::register_all_commands();
  }

  Answer invoke(const std::string& command, const std::string& model) {
    return invoke_and_wait(state_.get(), command, nlohmann::json{{"model", model}});
  }
  std::string answer_text(const Answer& a) { return nlohmann::json::parse(a.json).get<std::string>(); }
  fs::path models() const { return dir_ / "data" / "models"; }
  std::optional<std::string> model_setting() {
    std::lock_guard lk(state_->settings_lock);
    return state_->settings.llm_model_path;
  }

  void release_held() {
    std::lock_guard lk(held_lock_);
    held_released_ = true;
    held_cv_.notify_all();
  }
  void TearDown() override { release_held(); }

  std::mutex held_lock_;
  std::condition_variable held_cv_;
  bool held_seen_ = false;
  bool held_released_ = false;
  test::ScopedEnv env_{test::cleared_llm_env()};
  test::TempDir dir_;
  test::LoopbackServer server_;
  std::unique_ptr<AppState> state_;
  EventLog events_;
};

// The events of one download: an opening one, progress, and one closing event.
void expect_event_shape(const std::vector<Event>& ev, const std::string& key) {
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev.front().received, 0u);
  EXPECT_EQ(ev.front().total, 0u);
  EXPECT_FALSE(ev.front().done);
  for (size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].key, key);
    EXPECT_EQ(ev[i].done, i + 1 == ev.size());
    if (i > 0) {
      EXPECT_GE(ev[i].received, ev[i - 1].received);
    }
  }
}

TEST_F(Downloads, CompleteBodyWithAndWithoutLengthBecomesTheModel) {
  for (const std::string path : {"/model.bin", "/no-length"}) {
    EventLog log;
    const fs::path dest = dir_ / ("m" + path.substr(1) + ".gguf");
    auto got = download_with_progress("llm", "Label", server_.url(path), dest);
    ASSERT_TRUE(got) << path << ": " << got.error().what();
    EXPECT_EQ(*got, kModel.size());
    EXPECT_EQ(test::read_text(dest), kModel) << path;
    EXPECT_FALSE(fs::exists(partial_path(dest))) << path;
    auto ev = log.all();
    expect_event_shape(ev, "llm");
    EXPECT_EQ(ev.back().label, "Label");
    EXPECT_EQ(ev.back().received, kModel.size());
    EXPECT_EQ(ev.back().total, kModel.size());
    EXPECT_FALSE(ev.back().error);
    for (size_t i = 1; i + 1 < ev.size(); ++i) EXPECT_EQ(ev[i].total, path == "/model.bin" ? kModel.size() : 0u);
  }
}

TEST_F(Downloads, FailedDownloadsNeverBecomeTheModel) {
  struct Case {
    std::string path;
    std::string error;  // exact, or a prefix when `prefix` is set
    bool prefix = false;
  };
  const std::vector<Case> cases = {
      {"/cut", "download ended early (400 of 1000 bytes)"},
      {"/cut-no-length", "transfer closed", true},
      {"/missing", server_.url("/missing") + ": status code 404"},
      {"/redirect", server_.url("/missing") + ": status code 404 (redirected from " + server_.url("/redirect") + ")"},
  };
  for (const auto& c : cases) {
    EventLog log;
    const fs::path dest = dir_ / "model.gguf";
    auto got = download_with_progress("whisper", "W", server_.url(c.path), dest);
    ASSERT_FALSE(got) << c.path;
    if (c.prefix) {
      EXPECT_TRUE(got.error().what().starts_with(c.error)) << c.path << ": " << got.error().what();
    } else {
      EXPECT_EQ(got.error().what(), c.error) << c.path;
    }
    EXPECT_FALSE(fs::exists(dest)) << c.path;
    auto ev = log.all();
    expect_event_shape(ev, "whisper");
    EXPECT_EQ(ev.back().error, got.error().what()) << c.path;
    if (c.path == "/cut") {
      EXPECT_FALSE(fs::exists(partial_path(dest)));  // a short body's partial file is deleted
    }
  }
}

TEST_F(Downloads, SlowBodyReportsProgressOnTheWay) {
  auto got = download_with_progress("llm", "L", server_.url("/slow"), dir_ / "slow.gguf");
  ASSERT_TRUE(got) << got.error().what();
  auto ev = events_.all();
  expect_event_shape(ev, "llm");
  ASSERT_GE(ev.size(), 3u);  // pieces arrive 300 ms apart, more than the 250 ms spacing
  for (size_t i = 1; i + 1 < ev.size(); ++i) {
    EXPECT_GT(ev[i].received, 0u);
    EXPECT_LT(ev[i].received, 4u * 65536);
  }
}

TEST(ProgressThrottle, AtMostOneEventPer250Milliseconds) {
  using namespace std::chrono_literals;
  const auto t0 = ProgressThrottle::Clock::time_point{};
  ProgressThrottle throttle(t0);
  std::vector<bool> due;
  for (auto at : {100ms, 249ms, 250ms, 400ms, 499ms, 500ms, 1000ms}) due.push_back(throttle.due(t0 + at));
  EXPECT_EQ(due, (std::vector<bool>{false, false, true, false, false, true, true}));
}

TEST_F(Downloads, WritingModelFillsTheSettingOnlyWhenBlank) {
  state_->config.llm_model_url = server_.url("/model.bin");
  const fs::path dest = models() / "llm" / "qwen2.5-3b-instruct-q4_k_m.gguf";
  {
    std::lock_guard lk(state_->settings_lock);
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

  fs::remove(dest);
  {
    std::lock_guard lk(state_->settings_lock);
    state_->settings.llm_model_path = "/models/mine.gguf";
  }
  ASSERT_TRUE(invoke("download_model", "llm").ok);
  EXPECT_EQ(model_setting(), "/models/mine.gguf");
}

TEST_F(Downloads, FailedWritingModelLeavesAReadmeAndNoModel) {
  for (const std::string path : {"/missing", "/cut"}) {
    const std::string address = server_.url(path);
    state_->config.llm_model_url = address;
    Answer a = invoke("download_model", "llm");
    ASSERT_FALSE(a.ok) << path;
    const std::string why =
        path == "/cut" ? "download ended early (400 of 1000 bytes)" : address + ": status code 404";
    EXPECT_EQ(answer_text(a), "The writing model could not be downloaded (" + why +
                                  "). Chapter splitting keeps working without it, using the built-in splitter.");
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
  test::write_text(dest, std::string(1'000'000, 'x'));
  EXPECT_FALSE(model_installed(dest));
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
    std::unique_lock lk(held_lock_);
    held_cv_.wait(lk, [this] { return held_seen_; });
  }
  Answer second = invoke("download_model", "whisper-tiny");
  release_held();
  first.join();
  ASSERT_FALSE(second.ok);
  EXPECT_EQ(answer_text(second), "A download of this model is already running.");
  EXPECT_EQ(fs::file_size(models() / "asr" / "ggml-tiny.en.bin"), kModel.size());
}

TEST_F(Downloads, OtherKeys) {
  Answer unknown = invoke("download_model", "LLM");
  ASSERT_FALSE(unknown.ok);
  EXPECT_EQ(answer_text(unknown), "Unknown model key: LLM");
  EXPECT_FALSE(fs::exists(models() / "llm" / "README.txt"));

  Answer tts = invoke("download_model", "tts-nano");
  ASSERT_FALSE(tts.ok);
  const fs::path folder = models() / "tts" / "chatterbox-nano";
  EXPECT_TRUE(test::read_text(folder / "README.txt").starts_with("Chatterbox ONNX weights are not distributed"));
  const std::string engine = detect_speech_engine(state_->config.test_tone);
  if (engine == "none") {
    EXPECT_TRUE(answer_text(tts).starts_with("No speech engine available."));
  } else {
    EXPECT_EQ(answer_text(tts), "Chatterbox weights are not available to download in this build. Narration will use "
                                "system speech (" + engine + "). To use Chatterbox, place its ONNX weights in " +
                                    folder.string() + " and restart.");
  }
  Answer missing_arg = invoke_and_wait(state_.get(), "download_model", nlohmann::json::object());
  EXPECT_FALSE(missing_arg.ok);
}

TEST(DetectSpeechEngine, MockWhenAllowedAndNoSystemVoice) {
  if (fs::exists("/usr/bin/espeak-ng")) GTEST_SKIP() << "the system voice is installed here";
  test::TempDir empty;
  test::ScopedEnv env({{"PATH", empty.path().string()}, {"QLM_ALLOW_MOCK_TTS", "YES"}});
  EXPECT_EQ(detect_speech_engine(read_config().test_tone), "mock");
  test::ScopedEnv off(test::EnvVars{{"QLM_ALLOW_MOCK_TTS", "no"}});
  EXPECT_EQ(detect_speech_engine(read_config().test_tone), "none");
}

}  // namespace
}  // namespace qlm::llm
