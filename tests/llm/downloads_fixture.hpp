/*
 * Sets up download routes on a loopback server, opens an app state in a temporary directory and
 * registers the commands, all before a test body runs. A test names a model to a command through
 * invoke() and then checks the answer, the models folder, the stored setting and the collected
 * events. The /held handler and the test thread meet through one mutex, one condition variable and
 * two flags, and TearDown releases that handler so it cannot stay blocked while the server goes
 * away.
 */
#pragma once
// Model downloads from a loopback server: a model body served whole, without a length, cut
// short, slowly or held until released, a fresh store, and the download events collected.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tts/engine_handle.hpp"
#include "app/dispatcher.hpp"
#include "app/events.hpp"
#include "commands/registry.hpp"
#include "db/store.hpp"
#include "llm/llm_test_support.hpp"
#include "llm/model_download.hpp"
#include "test_support.hpp"
#include "util/config.hpp"

namespace qlm::llm::fixtures {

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
  // The listener keeps a pointer to this object. The mutex member makes the class impossible to
  // copy or move, so that pointer stays right until the destructor removes the listener.
  EventLog() {
    id_ = events::add_listener([this](const std::string& name, const Json& p) {
      if (name != "model-download") return;
      // The JSON is read before the lock is taken, so a missing or mistyped field throws without
      // touching the list.
      Event e{p["key"], p["label"], p["received_bytes"], p["total_bytes"], p["done"], std::nullopt};
      if (!p["error"].is_null()) e.error = p["error"].get<std::string>();
      std::lock_guard lk(lock_);
      events_.push_back(std::move(e));
    });
  }
  ~EventLog() { events::remove_listener(id_); }
  // Returns a copy, so a test can walk through it while further events arrive.
  std::vector<Event> all() {
    std::lock_guard lk(lock_);
    return events_;
  }

 private:
  int id_ = 0;
  std::mutex lock_;
  std::vector<Event> events_;
};

// Every byte is the same, so a piece from any offset equals the first bytes of the string.
inline const std::string kModel(1'500'000, 'm');

// Progress sent on as the page's events, as the download_model command does.
inline void to_events(const DownloadProgress& p) { events::emit("model-download", download_progress_json(p)); }

// Sends `size` bytes in 64 KiB pieces without a length (chunked), stopping after `cut` bytes
// with a broken connection when `cut` is set, pausing `pause` between pieces.
inline httplib::ContentProviderWithoutLength pieces(size_t size, std::optional<size_t> cut = std::nullopt,
                                             std::chrono::milliseconds pause = {}) {
  // The count sits behind a shared pointer because the lambda is not mutable and copies of it must
  // go on from the same place.
  auto sent = std::make_shared<size_t>(0);
  return [=](size_t, httplib::DataSink& sink) {
    // The cut is tested between pieces, so a cut of 200000 lets four pieces (262144 bytes) go out
    // before the connection breaks.
    if (cut && *sent >= *cut) return false;
    if (*sent >= size) {
      sink.done();
      return true;
    }
    // The first piece goes at once. The four pieces of /slow thus have three pauses of 300 ms
    // between them, about 900 ms in all.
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
    // The wait gives up the lock, so a test can see held_seen_ and call release_held(). If the
    // release came first, the predicate lets the request through at once.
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
    auto st = open_app_state(dir_ / "data", read_config());
    // A failed assertion here leaves state_ null, and GoogleTest then skips the test body.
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

  // The flag changes under the lock so the handler cannot miss the wake-up between its check and
  // its wait. It stays set, so later requests are not held.
  void release_held() {
    std::lock_guard lk(held_lock_);
    held_released_ = true;
    held_cv_.notify_all();
  }
  void TearDown() override { release_held(); }

  // Members are destroyed in reverse order: the lock and flags outlive the server whose handler
  // uses them.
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
inline void expect_event_shape(const std::vector<Event>& ev, const std::string& key) {
  // Guards front() below. A failure leaves only this helper, not the calling test.
  ASSERT_GE(ev.size(), 2u);
  EXPECT_EQ(ev.front().received, 0u);
  EXPECT_EQ(ev.front().total, 0u);
  EXPECT_FALSE(ev.front().done);
  for (size_t i = 0; i < ev.size(); ++i) {
    EXPECT_EQ(ev[i].key, key);
    // Exactly the last event may be done: three events must read false, false, true.
    EXPECT_EQ(ev[i].done, i + 1 == ev.size());
    if (i > 0) {
      EXPECT_GE(ev[i].received, ev[i - 1].received);
    }
  }
}

}  // namespace qlm::llm::fixtures
