#include "tts/engine_protocol.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "canned_server.hpp"
#include "engine_handshake.hpp"
#include "tts/synthesis.hpp"

namespace qlm {
namespace {

using test::CannedServer;

TEST(EngineProtocol, PingReadsTheWholeReplyAndTestsSubstrings) {
  struct Case {
    std::vector<std::string> pieces;
    bool alive;
  } cases[] = {
      {{"{\"ok\":true}"}, true},
      {{"{\"id\":1,\"jsonrpc\":\"2.0\",\"error\":{\"code\":-1,\"message\":\"no\"}}"}, false},
      {{"{\"id\":1,\"res", "ult\":{\"ok\":false}}"}, true},  // split over packets
      {{"{\"ok\": true}"}, false},                           // plain substring test, no parsing
      {{"{\"ok\":true,\"x\":\"\xff\"}"}, false},             // not UTF-8
      {{""}, false},
  };
  for (const auto& c : cases) {
    CannedServer s(c.pieces);
    EXPECT_EQ(engine_ping(test::stand_in_link(s.port())), c.alive) << c.pieces[0];
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(s.requests()[0], "{\"id\":1,\"method\":\"ping\"}\n");
  }
  // A server that never closes is cut off by the receive time-out.
  CannedServer stalled({"{\"ok\":true}"}, /*hold_open=*/true);
  EXPECT_FALSE(engine_ping(test::stand_in_link(stalled.port())));
  EXPECT_FALSE(engine_ping(test::stand_in_link(test::free_port())));
}

TEST(EngineProtocol, StatusReply) {
  CannedServer full({R"({"id":1,"result":{"ok":true,"engine":"flite","supports_cloning":false,"device":"cpu","models_dir":"/m","extra":3}})"});
  auto st = engine_status(test::stand_in_link(full.port()));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->ok);
  EXPECT_EQ(st->engine, "flite");
  EXPECT_EQ(st->device, "cpu");
  EXPECT_EQ(st->models_dir, "/m");
  EXPECT_EQ(full.requests()[0], "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"status\",\"params\":{}}\n");

  struct Case {
    std::string result;
    bool readable;
    std::optional<std::string> device;
  } cases[] = {
      {R"({"ok":true,"engine":"x"})", true, std::nullopt},
      {R"({"device":null})", true, std::nullopt},
      {R"({"supports_cloning":"yes"})", false, std::nullopt},
      {R"({"device":3})", false, std::nullopt},
      {R"([1,2])", false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = engine_status_from_json(nlohmann::json::parse(c.result));
    EXPECT_EQ(r.has_value(), c.readable) << c.result;
    if (r) {
      EXPECT_EQ(r->device, c.device);
    }
  }
  CannedServer no_result({R"({"id":1,"error":{"code":1}})"});
  EXPECT_FALSE(engine_status(test::stand_in_link(no_result.port())));
  CannedServer not_json({"hello"});
  EXPECT_FALSE(engine_status(test::stand_in_link(not_json.port())));
  EXPECT_FALSE(engine_status(test::stand_in_link(test::free_port())));
}

TEST(EngineProtocol, TranscribeReplies) {
  CannedServer good({R"( {"result":{"ok":true,"text":"  hello world ","engine":"pocketsphinx","segments":[{"word":"hello","start":0.1,"end":0.4},{"word":"world","start":0.5,"end":1}]}} )"});
  auto r = engine_transcribe(test::stand_in_link(good.port()), "/tmp/a \xff.wav");
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->text, "hello world");
  EXPECT_EQ(r->engine, "pocketsphinx");
  ASSERT_EQ(r->words.size(), 2u);
  EXPECT_EQ(r->words[1].word, "world");
  EXPECT_DOUBLE_EQ(r->words[1].end, 1.0);
  auto req = nlohmann::json::parse(good.requests()[0]);
  EXPECT_EQ(req["method"], "transcribe");
  EXPECT_EQ(req["params"]["audio_path"], "/tmp/a \xEF\xBF\xBD.wav");
  EXPECT_FALSE(req["params"].contains("expected_text"));

  // The text the audio should say goes with the request, when there is one.
  CannedServer told({R"({"result":{"ok":true,"text":"hello"}})"});
  ASSERT_TRUE(engine_transcribe(test::stand_in_link(told.port()), "/x.wav", "Hello, \xffworld.\n\nNext."));
  EXPECT_EQ(nlohmann::json::parse(told.requests()[0])["params"]["expected_text"],
            "Hello, \xEF\xBF\xBD" "world.\n\nNext.");

  struct Case {
    std::string reply;
    std::string error;  // empty: success
    size_t words = 0;
    std::string engine = "";
  } cases[] = {
      {R"({"result":{"ok":true,"text":" \n "}})", "local ASR returned an empty transcript"},
      {R"({"result":{"ok":true,"text":"a b","segments":[{"word":"a","start":0,"end":1},{"word":"b","start":1}]}})", "", 0, "whisper"},
      {R"({"result":{"ok":false,"message":"no recognizer"}})", "no recognizer"},
      {R"({"result":{"ok":"true","text":"x"}})", "ASR failed"},
      {R"({"result":{"ok":false,"message":7}})", "ASR failed"},
      {R"({"error":{"code":-32000,"message":"boom"}})", R"(sidecar ASR error: {"code":-32000,"message":"boom"})"},
      {R"({"id":1})", "missing ASR result"},
  };
  for (const auto& c : cases) {
    CannedServer s({c.reply});
    auto t = engine_transcribe(test::stand_in_link(s.port()), "/x.wav");
    if (c.error.empty()) {
      ASSERT_TRUE(t) << c.reply << " -> " << t.error().what();
      EXPECT_EQ(t->words.size(), c.words);
      EXPECT_EQ(t->engine, c.engine);
    } else {
      ASSERT_FALSE(t) << c.reply;
      EXPECT_EQ(t.error().what(), c.error);
    }
  }
  CannedServer bad({"oops\n"});
  auto b = engine_transcribe(test::stand_in_link(bad.port()), "/x.wav");
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().what().starts_with("bad sidecar ASR response: ")) << b.error().what();
  EXPECT_TRUE(b.error().what().ends_with("; raw=oops\n")) << b.error().what();
  auto down = engine_transcribe(test::stand_in_link(test::free_port()), "/x.wav");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().what(), "sidecar connect failed: Connection refused");
}

// A program on the engine's port that does not hold the secret: reads the first line,
// answers `first_reply`, then keeps everything the client sends until the client closes.
class ImpostorEngine {
 public:
  explicit ImpostorEngine(std::string first_reply) : reply_(std::move(first_reply)) {
    thread_ = std::thread([this] {
      while (true) {
        int c = listener_.accept();
        if (c < 0) return;
        std::string got = test::read_request_line(c, true);
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
        ::close(c);
        std::lock_guard lk(m_);
        received_ += got;
      }
    });
  }
  ~ImpostorEngine() {
    listener_.close();
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  std::string received() {
    std::lock_guard lk(m_);
    return received_;
  }

 private:
  std::string reply_;
  test::LoopbackListener listener_;
  std::thread thread_;
  std::mutex m_;
  std::string received_;
};

TEST(EngineProtocol, AProgramThatCannotProveTheSecretIsSentNothing) {
  const std::string another_proof = nlohmann::json{{"nonce", "ab"}, {"proof", engine_proof("another secret", "x")}}.dump();
  for (const std::string& reply : {std::string("{\"ok\":true}\n"), std::string("{\"id\":1,\"result\":{\"ok\":true}}\n"),
                                   another_proof + "\n"}) {
    ImpostorEngine impostor(reply);
    const EngineLink link = test::stand_in_link(impostor.port());
    EXPECT_FALSE(engine_ping(link)) << reply;
    EXPECT_FALSE(engine_status(link)) << reply;
    SynthRequest req{.text = "The manuscript's first line.", .output_path = "/tmp/book.wav"};
    auto spoken = engine_synthesize(link, req);
    ASSERT_FALSE(spoken) << reply;
    EXPECT_EQ(spoken.error().what(), kEngineNotProven);
    auto heard = engine_transcribe(link, "/tmp/narration.wav");
    ASSERT_FALSE(heard) << reply;
    EXPECT_EQ(heard.error().what(), kEngineNotProven);
    const std::string got = impostor.received();
    for (const char* kept : {"manuscript", "book.wav", "narration.wav", "method", "auth"})
      EXPECT_EQ(got.find(kept), std::string::npos) << reply << " was sent " << got;
  }
  // Without a secret (no engine started yet) nothing is even connected to.
  ImpostorEngine impostor("{\"ok\":true}\n");
  EXPECT_FALSE(engine_ping({impostor.port(), ""}));
  EXPECT_EQ(engine_synthesize({impostor.port(), ""}, SynthRequest{.text = "x"}).error().what(), kEngineNotProven);
  EXPECT_EQ(impostor.received(), "");
}

}  // namespace
}  // namespace qlm
