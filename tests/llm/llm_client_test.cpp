/*
 * Drives generate_text() through its back ends in order: the local llama.cpp tool, then the
 * gateway, then the built-in draft. A back end that fails leaves a note and hands over to the next
 * one, while a local answer without JSON ends the call with an error. The tool is a small program
 * written into a temporary directory and the gateway is a loopback server that records its
 * requests, so tests can check what was sent as well as what came back. The last tests cover how
 * the local model file is chosen.
 */
#include "llm/llm_client.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "llm/heuristic_drafts.hpp"
#include "llm/llama_tool.hpp"
#include "llm_test_support.hpp"
#include "local_model_fixture.hpp"
#include "test_support.hpp"

namespace qlm::llm {
namespace {

using fixtures::LocalModel;
using test::LoopbackServer;
using test::ScopedEnv;

const std::string kSystem = "Draft a podcast episode script.";
// What the back ends must receive: generate_text() adds the second line to the caller's system
// prompt.
const std::string kFullSystem = kSystem + "\nReturn ONLY valid JSON. No markdown fences.";
const std::string kUser = "Title: Launch day\nNotes: keep it short";
// Notes and log text are searched for this key to show that it does not leak into them.
const std::string kKey = "sk-secret-123";

// A gateway stand-in on loopback: each request gets the next planned answer (the last one
// repeats); a "hang" answer waits until the test ends.
class FakeGateway {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    bool hang = false;
  };
  struct Seen {
    std::string path, authorization, content_type, body;
  };

  // The plan must hold at least one reply, since the index below would wrap round on an empty one.
  explicit FakeGateway(std::vector<Reply> plan) : plan_(std::move(plan)) {
    server_.http().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      {
        std::lock_guard lk(lock_);
        seen_.push_back({req.path, req.get_header_value("Authorization"), req.get_header_value("Content-Type"), req.body});
        // The request is recorded first, so the size is at least 1. With two replies planned,
        // requests 1, 2 and 3 get replies 0, 1 and 1. The reply is copied so the lock is not held
        // while answering.
        r = plan_[std::min(seen_.size(), plan_.size()) - 1];
      }
      if (r.hang) {
        std::unique_lock lk(lock_);
        released_.wait(lk, [this] { return release_; });
        return;
      }
      res.status = r.status;
      res.set_content(r.body, "application/json");
    });
    server_.start();
  }
  // Hanging handlers must be let go before the server member is destroyed, or its shutdown could
  // wait for them for ever.
  ~FakeGateway() {
    {
      std::lock_guard lk(lock_);
      release_ = true;
    }
    released_.notify_all();
  }
  GatewayConfig config(const std::string& model = "m-1") const { return {server_.url(), kKey, model}; }
  std::vector<Seen> seen() {
    std::lock_guard lk(lock_);
    return seen_;
  }

 private:
  std::vector<Reply> plan_;
  std::mutex lock_;
  std::condition_variable released_;
  bool release_ = false;
  std::vector<Seen> seen_;
  // Declared last and so destroyed first, while the lock, the condition variable and the lists its
  // handler uses still exist.
  LoopbackServer server_;
};

// The content is a string inside the outer JSON, so any JSON in it is escaped here and has to be
// parsed a second time by the client.
std::string chat_answer(const std::string& content) {
  return Json{{"choices", Json::array({Json{{"message", Json{{"role", "assistant"}, {"content", content}}}}})}}.dump();
}

// The short pause keeps retries quick, and find_tool returns just what the test gives it, so a
// llama.cpp installed on the machine plays no part.
GenerateOptions fast_options(std::optional<std::filesystem::path> tool = std::nullopt) {
  GenerateOptions o;
  o.gateway.timeout = std::chrono::milliseconds(3000);
  o.gateway.retry_pause = std::chrono::milliseconds(10);
  o.find_tool = [tool] { return tool; };
  return o;
}

// Keeps what the default logger writes while it lives.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256)) {
    // spdlog does not lock this list, so no other thread may be logging while a capture is made or
    // destroyed.
    spdlog::default_logger()->sinks().push_back(sink_);
  }
  ~LogCapture() {
    auto& sinks = spdlog::default_logger()->sinks();
    // Removes only this object's own sink, compared by pointer, and leaves the others in place.
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
  }
  std::string text() const {
    std::string all;
    for (const auto& line : sink_->last_formatted()) all += line;
    return all;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// The draft depends only on the prompts, so whole values can be compared with what generate_text()
// falls back to.
Json episode_draft() { return Json::parse(heuristic_script(kSystem, kUser)); }

class LlmClient : public ::testing::Test {
 protected:
  // A few bytes are enough because no test loads the file as a real model.
  void SetUp() override { test::write_text(model_, "weights"); }
  test::TempDir dir_;
  // Built from dir_, so it has to be declared after it.
  std::filesystem::path model_ = dir_ / "model.gguf";
  ScopedEnv env_{test::cleared_llm_env()};
};

TEST_F(LlmClient, LocalToolIsAskedWithItsCommandLineAndItsLastJsonIsUsed) {
  auto tool = test::make_llama_standin(dir_.path(), "Sure!\n{\"title\":\"First\"}\nBetter: {\"title\":\"Second\"}\n");
  FakeGateway gateway({{200, chat_answer("{}")}});
  auto got = generate_text(kSystem, kUser, model_, gateway.config(), fast_options(tool));
  ASSERT_TRUE(got) << got.error().what();
  EXPECT_EQ(got->provider, "llama.cpp");
  EXPECT_EQ(got->value, Json::parse(R"({"title":"Second"})"));
  EXPECT_FALSE(got->note);
  EXPECT_TRUE(gateway.seen().empty());
  auto runs = test::standin_runs(dir_.path());
  ASSERT_EQ(runs.size(), 1u);
  // The arguments are compared one by one: both prompts travel as a single -p value, with a blank
  // line between them and a line feed at the end.
  EXPECT_EQ(runs[0], (std::vector<std::string>{"-m", model_.string(), "-p", kFullSystem + "\n\n" + kUser + "\n", "-n",
                                               "4096", "--temp", "0.4", "--no-display-prompt", "-st"}));
}

TEST_F(LlmClient, LocalFailuresBecomeNotesAndTheNextBackEndAnswers) {
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> tool;
    std::string note;
  };
  // The tool prints valid JSON but exits with 3, which shows that the output of a failed run is
  // not used.
  auto failing = test::make_llama_standin(dir_.path(), "{\"x\":1}", 3);
  const std::vector<Case> cases = {
      {"tool exits with failure", failing, "local llama.cpp failed: llama.cpp invocation failed"},
      {"no tool anywhere", std::nullopt, "local llama.cpp failed: llama.cpp binary not found"},
      {"tool cannot start", dir_ / "missing-tool", "local llama.cpp failed: No such file or directory"},
  };
  for (const auto& c : cases) {
    auto got = generate_text(kSystem, kUser, model_, std::nullopt, fast_options(c.tool));
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->provider, "heuristic") << c.name;
    EXPECT_EQ(got->value, episode_draft()) << c.name;
    EXPECT_EQ(got->note, c.note) << c.name;
  }
}

TEST_F(LlmClient, MissingModelFileSkipsTheLocalToolSilently) {
  auto tool = test::make_llama_standin(dir_.path(), "{\"x\":1}");
  auto got = generate_text(kSystem, kUser, dir_ / "absent.gguf", std::nullopt, fast_options(tool));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->provider, "heuristic");
  EXPECT_FALSE(got->note);
  // The missing file shows that the tool was not run, although find_tool would have returned it.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "standin-args"));
}

TEST_F(LlmClient, LocalAnswerWithoutJsonFailsWithoutAskingTheGateway) {
  auto tool = test::make_llama_standin(dir_.path(), "I am sorry, I cannot do that.");
  FakeGateway gateway({{200, chat_answer("{\"ok\":1}")}});
  auto got = generate_text(kSystem, kUser, model_, gateway.config(), fast_options(tool));
  ASSERT_FALSE(got);
  // The tool did run here, so this is an error for the caller, with neither the gateway nor the
  // built-in draft stepping in.
  EXPECT_EQ(got.error().what(), "no JSON in LLM output");
  EXPECT_TRUE(gateway.seen().empty());
}

TEST_F(LlmClient, TheKeyGoesOnlyOverHttpsOrToThisMachine) {
  // Refused before any connection: the address is one nothing answers at.
  for (const std::string base : {"http://192.0.2.1:9", "http://gateway.example", "ftp://127.0.0.1"}) {
    auto got = generate_text(kSystem, kUser, std::nullopt, GatewayConfig{base, kKey, "m-1"}, fast_options());
    ASSERT_TRUE(got) << base;
    EXPECT_EQ(got->provider, "heuristic") << base;
    ASSERT_TRUE(got->note) << base;
    EXPECT_EQ(*got->note, "cloud model (m-1) failed: Helvane request refused: the key is sent only over https or to "
                          "this machine, and the gateway address " + base + "/ is neither; change it to an https:// address")
        << base;
    EXPECT_EQ(got->note->find(kKey), std::string::npos);
  }
  // A gateway on this machine still gets it over plain http, under any loopback name.
  FakeGateway gateway({{200, chat_answer("{\"ok\":1}")}});
  GatewayConfig local = gateway.config();
  local.base_url.replace(local.base_url.find("127.0.0.1"), 9, "localhost");
  auto got = generate_text(kSystem, kUser, std::nullopt, local, fast_options());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->provider, "helvaner:m-1");
  ASSERT_EQ(gateway.seen().size(), 1u);
  EXPECT_EQ(gateway.seen()[0].authorization, "Bearer " + kKey);
}

TEST_F(LlmClient, GatewayRequestCarriesKeyModelAndSortedBody) {
  FakeGateway gateway({{200, chat_answer("Here you are:\n```json\n{\"title\":\"Launch\",\"segments\":[]}\n```")}});
  AppSettings s;
  s.helvaner_api_key = kKey;
  // The two slashes must be gone by the time the path is joined, or the path checked below would
  // start with extra ones.
  s.helvaner_base_url = gateway.config().base_url + "//";
  s.helvaner_model = "m-1";
  auto got = generate_text(kSystem, kUser, std::nullopt, gateway_config(s, read_config()), fast_options());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->provider, "helvaner:m-1");
  EXPECT_EQ(got->value, Json::parse(R"({"title":"Launch","segments":[]})"));
  EXPECT_FALSE(got->note);
  auto seen = gateway.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].authorization, "Bearer " + kKey);
  EXPECT_EQ(seen[0].content_type, "application/json");
  const Json expected_messages = Json::array({Json{{"content", kFullSystem}, {"role", "system"}},
                                              Json{{"content", kUser}, {"role", "user"}}});
  // Compared as text, which pins the order of the members: max_tokens, messages, model,
  // temperature, and content before role in each message.
  EXPECT_EQ(seen[0].body, R"({"max_tokens":4096,"messages":)" + expected_messages.dump() +
                              R"(,"model":"m-1","temperature":0.4})");
}

TEST_F(LlmClient, GatewayFailuresAreNotedAndTheDraftAnswers) {
  using Reply = FakeGateway::Reply;
  struct Case {
    const char* name;
    std::vector<Reply> plan;
    size_t requests;
    std::string note_prefix;
  };
  // The single 401 reply repeats, and two requests show that the call was tried again. A 200
  // answer with an unusable body is not retried, so those cases count one request.
  const std::vector<Case> cases = {
      {"401 twice", {{401, "{}"}}, 2,
       "cloud model (auto/best-free) failed: Helvane request failed: The requested URL returned error: 401"},
      {"body not JSON", {{200, "<html>busy</html>"}}, 1,
       "cloud model (auto/best-free) failed: Helvane JSON parse failed: Failed to read JSON: "},
      {"empty choice list", {{200, R"({"choices":[]})"}}, 1,
       "cloud model (auto/best-free) failed: Helvane response missing content"},
      {"content not a string", {{200, R"({"choices":[{"message":{"content":null}}]})"}}, 1,
       "cloud model (auto/best-free) failed: Helvane response missing content"},
  };
  // One capture spans all the cases, so the log checks after the loop cover every failure.
  LogCapture log;
  for (const auto& c : cases) {
    FakeGateway gateway(c.plan);
    auto got = generate_text(kSystem, kUser, std::nullopt, gateway.config("auto/best-free"), fast_options());
    ASSERT_TRUE(got) << c.name;
    EXPECT_EQ(got->provider, "heuristic") << c.name;
    EXPECT_EQ(got->value, episode_draft()) << c.name;
    ASSERT_TRUE(got->note) << c.name;
    // Only the start is compared because the parser adds its own details after "Failed to read
    // JSON: ".
    EXPECT_TRUE(got->note->starts_with(c.note_prefix)) << c.name << ": " << *got->note;
    EXPECT_EQ(got->note->find(kKey), std::string::npos) << c.name;
    EXPECT_EQ(gateway.seen().size(), c.requests) << c.name;
  }
  EXPECT_NE(log.text().find("Helvane fallback after error: "), std::string::npos);
  EXPECT_EQ(log.text().find(kKey), std::string::npos);
}

TEST_F(LlmClient, KeyWithALineBreakIsNeverSent) {
  FakeGateway gateway({{200, chat_answer("{}")}});
  GatewayConfig g = gateway.config();
  // A line break would end the Authorization header and turn the rest into a header of its own, so
  // the request must be given up before anything is sent.
  g.api_key = "sk-1\r\nX-Injected: yes";
  auto got = generate_text(kSystem, kUser, std::nullopt, g, fast_options());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->provider, "heuristic");
  EXPECT_EQ(got->note, "cloud model (m-1) failed: Helvane request failed: the key holds a line break");
  EXPECT_TRUE(gateway.seen().empty());
}

TEST_F(LlmClient, OneServerErrorIsRetried) {
  FakeGateway gateway({{500, "oops"}, {200, chat_answer("{\"title\":\"Retried\"}")}});
  auto got = generate_text(kSystem, kUser, std::nullopt, gateway.config(), fast_options());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->provider, "helvaner:m-1");
  EXPECT_EQ(got->value["title"], "Retried");
  // A retry that succeeds leaves no trace in the result; only the request count shows it.
  EXPECT_FALSE(got->note);
  EXPECT_EQ(gateway.seen().size(), 2u);
}

TEST_F(LlmClient, HangingGatewayIsCutByTheTimeOut) {
  FakeGateway gateway({{200, "", true}});
  GenerateOptions o = fast_options();
  // Far below the usual 3000 ms of these tests. The handler itself stays blocked until the gateway
  // goes out of scope.
  o.gateway.timeout = std::chrono::milliseconds(200);
  auto got = generate_text(kSystem, kUser, std::nullopt, gateway.config(), o);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->provider, "heuristic");
  ASSERT_TRUE(got->note);
  EXPECT_TRUE(got->note->starts_with("cloud model (m-1) failed: Helvane request failed: ")) << *got->note;
  EXPECT_NE(got->note->find("timed out"), std::string::npos) << *got->note;
}

TEST_F(LlmClient, LocalNoteIsKeptWhenTheGatewayAnswers) {
  auto failing = test::make_llama_standin(dir_.path(), "", 1);
  FakeGateway gateway({{200, chat_answer("{\"title\":\"Cloud\"}")}});
  auto got = generate_text(kSystem, kUser, model_, gateway.config(), fast_options(failing));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->provider, "helvaner:m-1");
  // The note tells why the local tool was passed over, even though the provider that answered had
  // no trouble.
  EXPECT_EQ(got->note, "local llama.cpp failed: llama.cpp invocation failed");
}

TEST_F(LlmClient, PlaceholderAnswersGiveWayToTheDraft) {
  // Only the title echoes the prompt: the title goes, the answer stays.
  FakeGateway title_only({{200, chat_answer(R"({"title":"...","segments":[{"title":"Main","text":"Real words"}]})")}});
  auto kept = generate_text(kSystem, kUser, std::nullopt, title_only.config(), fast_options());
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->provider, "helvaner:m-1");
  EXPECT_EQ(kept->value, Json::parse(R"({"segments":[{"title":"Main","text":"Real words"}]})"));
  EXPECT_FALSE(kept->note);

  // Here the dots stand in a segment's text, so the whole answer is dropped, its good title
  // included, and the note names the provider that sent it.
  FakeGateway echo({{200, chat_answer(R"({"title":"Launch","segments":[{"title":"Main","text":"…"}]})")}});
  auto replaced = generate_text(kSystem, kUser, std::nullopt, echo.config(), fast_options());
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->provider, "heuristic");
  EXPECT_EQ(replaced->value, episode_draft());
  EXPECT_EQ(replaced->note, "helvaner:m-1 returned the prompt's placeholder text instead of a draft");
}

TEST_F(LocalModel, NewestLargeGgufInTheModelFolder) {
  EXPECT_EQ(find_local_llm_model(*state_), std::nullopt);
  make_file(folder_ / "old.gguf", 1'200'000, 300);
  auto newer = make_file(folder_ / "newer.gguf", 1'200'000, 100);
  // Newer than the expected file but too small at 500000 bytes. The three files after it are large
  // enough and fail on their names: capital letters in the extension, no name before it, or
  // another extension.
  make_file(folder_ / "small.gguf", 500'000, 0);
  make_file(folder_ / "CAPS.GGUF", 2'000'000, 0);
  make_file(folder_ / ".gguf", 2'000'000, 0);
  make_file(folder_ / "notes.txt", 2'000'000, 0);
  EXPECT_EQ(find_local_llm_model(*state_), newer);
}

TEST_F(LocalModel, ConfiguredFileWinsAndATinyModelGivesWayToTheDefault) {
  // Ten bytes are enough for a configured file; the size limit applies only to the search of the
  // folder.
  auto mine = make_file(dir_ / "mine.gguf", 10);
  auto tiny = make_file(dir_ / "TinyLlama-1.1B.gguf", 10);
  make_file(folder_ / "newest.gguf", 2'000'000);
  set_model_path(mine.string());
  EXPECT_EQ(find_local_llm_model(*state_), mine);
  set_model_path(tiny.string());
  EXPECT_EQ(find_local_llm_model(*state_), tiny);  // the default model is not there yet
  auto def = make_file(folder_ / kDefaultLocalModelFile, 10);
  // The default file now beats both the configured tiny model and the larger newest.gguf.
  EXPECT_EQ(find_local_llm_model(*state_), def);
  set_model_path((dir_ / "gone.gguf").string());  // a missing file counts as not configured
  // With no usable setting the folder is searched again, and the ten-byte default file is too
  // small to be picked there.
  EXPECT_EQ(find_local_llm_model(*state_), folder_ / "newest.gguf");
}

}  // namespace
}  // namespace qlm::llm
