#include "tts/engine_protocol.hpp"

#include <gtest/gtest.h>

#include "canned_server.hpp"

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
    EXPECT_EQ(engine_ping(s.port()), c.alive) << c.pieces[0];
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(s.requests()[0], "{\"id\":1,\"method\":\"ping\"}\n");
  }
  // A server that never closes is cut off by the receive time-out.
  CannedServer stalled({"{\"ok\":true}"}, /*hold_open=*/true);
  EXPECT_FALSE(engine_ping(stalled.port()));
  EXPECT_FALSE(engine_ping(test::free_port()));
}

TEST(EngineProtocol, StatusReply) {
  CannedServer full({R"({"id":1,"result":{"ok":true,"engine":"flite","supports_cloning":false,"device":"cpu","models_dir":"/m","extra":3}})"});
  auto st = engine_status(full.port());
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
  EXPECT_FALSE(engine_status(no_result.port()));
  CannedServer not_json({"hello"});
  EXPECT_FALSE(engine_status(not_json.port()));
  EXPECT_FALSE(engine_status(test::free_port()));
}

TEST(EngineProtocol, TranscribeReplies) {
  CannedServer good({R"( {"result":{"ok":true,"text":"  hello world ","engine":"pocketsphinx","segments":[{"word":"hello","start":0.1,"end":0.4},{"word":"world","start":0.5,"end":1}]}} )"});
  auto r = engine_transcribe(good.port(), "/tmp/a \xff.wav");
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->text, "hello world");
  EXPECT_EQ(r->engine, "pocketsphinx");
  ASSERT_EQ(r->words.size(), 2u);
  EXPECT_EQ(r->words[1].word, "world");
  EXPECT_DOUBLE_EQ(r->words[1].end, 1.0);
  auto req = nlohmann::json::parse(good.requests()[0]);
  EXPECT_EQ(req["method"], "transcribe");
  EXPECT_EQ(req["params"]["audio_path"], "/tmp/a \xEF\xBF\xBD.wav");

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
    auto t = engine_transcribe(s.port(), "/x.wav");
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
  auto b = engine_transcribe(bad.port(), "/x.wav");
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().what().starts_with("bad sidecar ASR response: ")) << b.error().what();
  EXPECT_TRUE(b.error().what().ends_with("; raw=oops\n")) << b.error().what();
  auto down = engine_transcribe(test::free_port(), "/x.wav");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().what(), "sidecar connect failed: Connection refused");
}

}  // namespace
}  // namespace qlm
