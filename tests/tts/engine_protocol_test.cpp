/*
 * Exercises the client side of the voice engine's line-based JSON protocol against small servers
 * on loopback ports. Canned servers replay fixed reply pieces and record the request lines, so
 * both the parsing and the bytes sent can be checked. ImpostorEngine answers without proving the
 * secret, and HoldingEngine keeps a synthesis unanswered while it still serves pings. A test
 * builds an EngineLink for its server's port, calls through it, then looks at the result and at
 * what the server received. The two threaded servers share state with the test under a mutex, and
 * their destructors close the listener before joining.
 */
#include "tts/engine_protocol.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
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
    // Sent one after the other. The third case joins to a result whose ok is false and still
    // counts as alive: for a ping, the presence of a result is enough.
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
    // Fatal on a mismatch, because the next line indexes the first request.
    ASSERT_EQ(s.requests().size(), 1u);
    EXPECT_EQ(s.requests()[0], "{\"id\":1,\"method\":\"ping\"}\n");
  }
  // A server that never closes is cut off by the receive time-out.
  CannedServer stalled({"{\"ok\":true}"}, /*hold_open=*/true);
  // The same reply counted as alive when its server closed the connection, so false here shows
  // that ping waits for the end of the stream and does not settle for a matching text.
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
  // The keys come out in alphabetical order because nlohmann's default object is a sorted map. The
  // comparison covers the exact bytes, with the newline that ends the request.
  EXPECT_EQ(full.requests()[0], "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"status\",\"params\":{}}\n");

  struct Case {
    std::string result;
    // A missing or null field leaves its optional empty and the status readable, while a field of
    // the wrong type, such as device 3, rejects the whole status.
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
  // The byte 0xff cannot occur in UTF-8, and nlohmann's dump throws on such text by default, so
  // the client has to replace it before it serialises the request. Line-by-line this shows up as
  // the three bytes EF BF BD (U+FFFD) in the recorded path.
  auto r = engine_transcribe(test::stand_in_link(good.port()), "/tmp/a \xff.wav");
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->text, "hello world");
  EXPECT_EQ(r->engine, "pocketsphinx");
  ASSERT_EQ(r->words.size(), 2u);
  EXPECT_EQ(r->words[1].word, "world");
  // The reply gives this end as the integer 1, so the reader must accept whole numbers where it
  // expects seconds as a double.
  EXPECT_DOUBLE_EQ(r->words[1].end, 1.0);
  auto req = nlohmann::json::parse(good.requests()[0]);
  EXPECT_EQ(req["method"], "transcribe");
  EXPECT_EQ(req["params"]["audio_path"], "/tmp/a \xEF\xBF\xBD.wav");
  EXPECT_FALSE(req["params"].contains("expected_text"));

  // The text the audio should say goes with the request, when there is one.
  CannedServer told({R"({"result":{"ok":true,"text":"hello"}})"});
  ASSERT_TRUE(engine_transcribe(test::stand_in_link(told.port()), "/x.wav", {}, "Hello, \xffworld.\n\nNext."));
  EXPECT_EQ(nlohmann::json::parse(told.requests()[0])["params"]["expected_text"],
            "Hello, \xEF\xBF\xBD" "world.\n\nNext.");

  struct Case {
    std::string reply;
    std::string error;  // empty: success
    // A segment list is taken whole or not at all: in the second case "b" has no end, so "a" is
    // dropped with it and 0 words remain, yet the transcript itself still succeeds.
    size_t words = 0;
    // The second case has no engine field in its reply and expects "whisper", the name the client
    // falls back to.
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
  // The error cases also pin the types: an ok of "true" as a string is not success, and a message
  // of 7 is not text, so both end in the general "ASR failed".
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
  // The middle of this message is the JSON parser's own wording, so just the two ends are
  // compared. The raw reply is kept with its newline.
  EXPECT_TRUE(b.error().what().starts_with("bad sidecar ASR response: ")) << b.error().what();
  EXPECT_TRUE(b.error().what().ends_with("; raw=oops\n")) << b.error().what();
  auto down = engine_transcribe(test::stand_in_link(test::free_port()), "/x.wav");
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().what(), "sidecar connect failed: Connection refused");
}

TEST(EngineProtocol, ProgressLinesAreToldAsTheyComeAndLeftOutOfTheReply) {
  // Lines split across packets, one progress line without its fields, then the reply.
  CannedServer engine({R"({"progress":{"heard_seconds":10.0,"total_)", R"(seconds":30.0}})" "\n",
                       R"({"progress":{"heard_seconds":25.5,"total_seconds":30.0}})" "\n" R"({"progress":{}})" "\n",
                       R"({"result":{"ok":true,"text":"hello","segments":[{"word":"hello","start":0,"end":1}]}})" "\n"});
  // Filled by the listener and read without a lock after the call, which relies on the listener
  // not being run once engine_transcribe has returned.
  std::vector<std::pair<double, double>> told;
  auto r = engine_transcribe(test::stand_in_link(engine.port()), "/x.wav",
                             [&](double heard, double total) { told.emplace_back(heard, total); });
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->text, "hello");
  // Three progress lines give two reports: the one cut inside "total_seconds" is joined again to
  // 10 of 30, the next tells 25.5 of 30, and the one with no fields is passed over without failing
  // the request.
  EXPECT_EQ(told, (std::vector<std::pair<double, double>>{{10.0, 30.0}, {25.5, 30.0}}));
  EXPECT_EQ(nlohmann::json::parse(engine.requests()[0])["params"]["progress"], true);

  // Asked without a listener, the engine is not asked for progress.
  CannedServer quiet({R"({"result":{"ok":true,"text":"hello"}})"});
  ASSERT_TRUE(engine_transcribe(test::stand_in_link(quiet.port()), "/x.wav"));
  EXPECT_FALSE(nlohmann::json::parse(quiet.requests()[0])["params"].contains("progress"));
}

// A program on the engine's port that does not hold the secret: reads the first line,
// answers `first_reply`, then keeps everything the client sends until the client closes.
class ImpostorEngine {
 public:
  explicit ImpostorEngine(std::string first_reply) : reply_(std::move(first_reply)) {
    // Started in the constructor's body and not in the initialiser list, because the loop uses m_
    // and received_, which are declared after thread_ and would not exist yet.
    thread_ = std::thread([this] {
      while (true) {
        int c = listener_.accept();
        // accept() turns negative once the destructor has closed the listener, which is how the
        // loop ends.
        if (c < 0) return;
        std::string got = test::read_request_line(c, true);
        ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n;
        while ((n = ::recv(c, buf, sizeof buf, 0)) > 0) got.append(buf, static_cast<size_t>(n));
        ::close(c);
        // Taken just for the append, after the client has closed, so that received() is not
        // blocked while a connection is still being read.
        std::lock_guard lk(m_);
        received_ += got;
      }
    });
  }
  ~ImpostorEngine() {
    // Must come before the join: the thread sits in accept() between connections, and closing the
    // listener is what releases it.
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
  // A well-formed handshake answer whose proof was made under a different secret, so a client that
  // looked at the shape of the answer alone would accept it.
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
    // "method" and "auth" would betray any request line, and the other words come from the text
    // and paths of the two requests. A bare handshake line holds none of them and may be sent.
    for (const char* kept : {"manuscript", "book.wav", "narration.wav", "method", "auth"})
      EXPECT_EQ(got.find(kept), std::string::npos) << reply << " was sent " << got;
  }
  // Without a secret (no engine started yet) nothing is even connected to.
  ImpostorEngine impostor("{\"ok\":true}\n");
  EXPECT_FALSE(engine_ping({impostor.port(), ""}));
  EXPECT_EQ(engine_synthesize({impostor.port(), ""}, SynthRequest{.text = "x"}).error().what(), kEngineNotProven);
  EXPECT_EQ(impostor.received(), "");
}

// A stand-in engine serving each connection on a thread of its own, as the engine does: it
// answers health checks at once and holds a synthesis until answer_held(). stop_listening()
// makes it fall silent as a stopped process would: no new connection is taken and the held
// request stays unanswered.
class HoldingEngine {
 public:
  HoldingEngine() : thread_([this] { serve(); }) {}
  // The order matters. Closing the listener ends serve(), answer_held() frees workers that still
  // wait, and thread_ is joined before workers_ is walked because serve() appends to that vector
  // without a lock.
  ~HoldingEngine() {
    listener_.close();
    answer_held();
    thread_.join();
    for (auto& w : workers_) w.join();
  }
  uint16_t port() const { return port_; }
  void stop_listening() { listener_.close(); }
  void answer_held() {
    std::lock_guard lk(m_);
    // Stays set, so a synthesis that arrives after the release is answered at once.
    released_ = true;
    cv_.notify_all();
  }
  // Waits until `n` requests are held or `pings` health checks were answered.
  void wait_for(int held, int pings) {
    std::unique_lock lk(m_);
    // Both counts must be reached; passing 0 switches one of them off, as wait_for(1, 0) does for
    // the pings.
    cv_.wait(lk, [&] { return held_ >= held && pings_ >= pings; });
  }

 private:
  void serve() {
    for (;;) {
      int c = listener_.accept();
      if (c < 0) return;
      // A thread for each connection lets pings be answered while a synthesis is held on another
      // one.
      workers_.emplace_back([this, c] { answer(c); });
    }
  }
  void answer(int c) {
    std::optional<std::string> line = test::read_engine_request(c);
    std::string reply;
    if (line && line->find("\"ping\"") != std::string::npos) {
      reply = "{\"ok\":true}";
      std::lock_guard lk(m_);
      ++pings_;
      cv_.notify_all();
    } else if (line) {
      std::unique_lock lk(m_);
      ++held_;
      cv_.notify_all();
      // The wait gives up the mutex while it sleeps, so other workers can go on counting pings.
      // The test and the held workers wait on the same condition variable for different things,
      // hence notify_all throughout.
      cv_.wait(lk, [&] { return released_; });
      reply = R"({"id":1,"result":{"ok":true,"path":"/x.wav","duration_seconds":1.5,"engine":"flite","message":""}})";
    }
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }
  test::LoopbackListener listener_;
  // Must stay below listener_, since members are initialised in declaration order. Keeping a copy
  // means port() does not have to touch the listener after it was closed.
  uint16_t port_ = listener_.port();
  std::mutex m_;
  std::condition_variable cv_;
  int held_ = 0, pings_ = 0;
  bool released_ = false;
  std::vector<std::thread> workers_;
  // Declared last so that serve() starts when the other members exist.
  std::thread thread_;
};

TEST(EngineProtocol, ALongRequestEndsWhenTheEngineFallsSilentButNotWhileItAnswers) {
  SynthRequest req{.text = "A chapter.", .output_path = "/tmp/chapter.wav"};
  {
    // Busy for several windows, answering its health checks meanwhile: the request waits.
    HoldingEngine busy;
    EngineLink link = test::stand_in_link(busy.port());
    link.answer_window = std::chrono::milliseconds(200);
    // The call blocks until the engine answers, so it runs on another thread while this one plays
    // the engine's part. It captures link by reference, so link has to outlive the future.
    auto spoken = std::async(std::launch::async, [&] { return engine_synthesize(link, req); });
    // Six pings answered while one synthesis is held show that the client keeps checking and keeps
    // waiting. Releasing earlier would let the test pass without covering that.
    busy.wait_for(1, 6);
    busy.answer_held();
    auto r = spoken.get();
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(r->duration_seconds, 1.5);
  }
  // Silent with the request in hand (a stopped process): the request ends with the sentence.
  HoldingEngine stuck;
  EngineLink link = test::stand_in_link(stuck.port());
  link.answer_window = std::chrono::milliseconds(200);
  auto spoken = std::async(std::launch::async, [&] { return engine_synthesize(link, req); });
  // The request must be in the engine's hands before the listener closes; otherwise the client
  // would fail to connect, which is a different error from falling silent.
  stuck.wait_for(1, 0);
  stuck.stop_listening();
  // Returns although the held request was not answered. The worker behind it is released later, by
  // the destructor of stuck.
  auto r = spoken.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), kEngineDoesNotAnswer);
  EXPECT_TRUE(engine_went_silent(r.error()));
  EXPECT_FALSE(engine_went_silent(AppError::message("sidecar connect failed: Connection refused")));
}

TEST(EngineProtocol, AConnectionToAListenerThatTakesNoMoreIsGivenUp) {
  // A listener that never accepts: once its queue is full the system drops further
  // connection attempts, which a plain connect would retry for minutes.
  test::LoopbackListener full(/*backlog=*/0);
  // Keeps the successful connections open, because UniqueFd closes its socket when destroyed and
  // the queue is meant to stay full.
  std::vector<UniqueFd> queued;
  std::optional<AppError> refused;
  // How many connections fit in the queue is up to the system, so the loop tries up to 16 and
  // stops at the first one given up.
  for (int i = 0; i < 16 && !refused; ++i) {
    auto c = connect_loopback("127.0.0.1", full.port(), std::chrono::milliseconds(200));
    if (c) queued.push_back(std::move(*c));
    else refused = c.error();
  }
  ASSERT_TRUE(refused) << "every connection was queued";
  // Compared with the text of ETIMEDOUT, so that a refused connection does not pass for one that
  // ran out of its 200 ms.
  EXPECT_EQ(refused->what(), AppError::io(ETIMEDOUT).what());
  EXPECT_FALSE(engine_ping(test::stand_in_link(full.port())));
}

}  // namespace
}  // namespace qlm
