// The shipped voice-engine server, started by the program's own process code. Skipped
// when the server script is not in this checkout.
#include <gtest/gtest.h>

#include "util/files.hpp"
#include "util/paths.hpp"
#include <signal.h>
#include <sys/wait.h>

#include <iostream>
#include <thread>

#include "audio/measure.hpp"
#include "canned_server.hpp"
#include "db/store.hpp"
#include "env_guard.hpp"
#include "test_support.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_process.hpp"
#include "tts/engine_protocol.hpp"
#include "tts/synthesis.hpp"
#include "tts/text_prep.hpp"
#include "util/media_probe.hpp"
#include "util/unicode_text.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

// Both scripts are looked up in the source tree, and tests that need one skip themselves when it
// is absent.
const fs::path kServer = fs::path(QLM_SOURCE_DIR) / "sidecar" / "chatterbox_server.py";
const fs::path kNormalizer = fs::path(QLM_SOURCE_DIR) / "sidecar" / "normalize_text.py";

// Numbers are spelled out ("six", "eleven") because the comparison below works on spelling: a "6"
// against "six" would count as a wrong word.
const char* kPassage =
    "The harbour town woke slowly on the first cold morning of the year. Fishing boats rocked against the "
    "old stone wall while gulls circled over the market, calling to each other above the nets. Martha "
    "opened the bakery at six, as she had done for forty years, and the smell of warm bread drifted down "
    "the narrow street toward the water. A young teacher walked past with a bundle of books under her arm. "
    "She stopped to buy a loaf and asked whether the ferry would run in such a wind. Martha laughed and "
    "said the ferry had never missed a crossing in her lifetime, though the captain sometimes wished it "
    "had. The church bell rang the hour. Children ran across the square with their coats open, shouting "
    "about a whale that someone had seen beyond the lighthouse. Nobody believed them, but several people "
    "walked to the end of the pier anyway, shading their eyes against the low winter sun. Out on the grey "
    "water there was only a line of foam and a single dark shape that rose and fell with the waves. It "
    "might have been a log, or a seal, or nothing at all. The teacher watched for a long time before she "
    "turned back toward the school. In the afternoon the wind dropped and the sea grew calm. The ferry "
    "left on time with eleven passengers, two cars and a crate of apples bound for the island. Martha "
    "closed the bakery early and sat by the window with a cup of tea, watching the light fade over the "
    "harbour. She thought about her brother, who had sailed away when they were both young and had "
    "written only twice since then. The second letter had come from a port she could not find on any "
    "map. She kept it in a drawer beside the till, folded into a small square, and sometimes she read it "
    "again when the shop was quiet. That evening the lamps came on one by one along the quay, and the "
    "town settled into another long night of wind and rain.";

// Reduces text to what a recogniser can be held to: lower case, letters, digits and apostrophes.
// "Martha laughed," gives "martha" and "laughed", "low-lying" becomes the one word "lowlying", and
// a lone dash disappears.
std::vector<std::string> words_of(const std::string& s) {
  std::vector<std::string> out;
  // Needs a name of its own: the loop walks string_views into this string, and they would dangle
  // if the lowered text were a temporary.
  const std::string lower = to_lower(s);
  for (std::string_view w : split_whitespace(lower)) {
    std::string clean;
    for (char c : w)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') clean.push_back(c);
    if (!clean.empty()) out.push_back(clean);
  }
  return out;
}

// Edit distance counted in words, divided by the length of the reference. "the ferry left" heard
// as "the fairy left on" has one substitution and one insertion, so 2 / 3, about 0.67. Extra words
// can push the rate above 1, and the reference must hold at least one word.
double word_error_rate(const std::string& reference, const std::string& hypothesis) {
  auto r = words_of(reference), h = words_of(hypothesis);
  // Two rows of the distance table are enough, since a cell depends on its left neighbour and on
  // the row above.
  std::vector<size_t> prev(h.size() + 1), cur(h.size() + 1);
  // Against an empty reference, the first j heard words are j insertions.
  for (size_t j = 0; j <= h.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= r.size(); ++i) {
    // Against an empty hypothesis, the first i reference words are i deletions.
    cur[0] = i;
    for (size_t j = 1; j <= h.size(); ++j)
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (r[i - 1] == h[j - 1] ? 0 : 1)});
    // Makes the finished row the previous one, which is why the result is read from prev after the
    // loop and not from cur.
    std::swap(prev, cur);
  }
  return static_cast<double>(prev[h.size()]) / static_cast<double>(r.size());
}

class RealEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so the bodies need no check of their
    // own.
    if (!fs::exists(kServer)) GTEST_SKIP() << "no voice-engine server in this checkout";
  }
  void TearDown() override {
    // TearDown runs after a skip too, so the handle may have no engine by now, or one the test
    // stopped itself. The bodies hold this lock in a guard that ends with them, so it is free
    // again here.
    std::lock_guard lk(handle->lock);
    stop_voice_engine(*handle);
  }
  // Declared before the handle, which takes its models folder from it, and therefore destroyed
  // after it.
  test::TempDir t;
  // The recognizer's packages load only under the distribution's interpreter.
  test::ScopedEnv python{"QLM_SIDECAR_PYTHON", "/usr/bin/python3"};
  test::ScopedEnv mode{"QLM_TTS_ENGINE", nullptr};
  // A free port of its own keeps the test away from an engine that may already run on this
  // machine.
  std::shared_ptr<VoiceEngineHandle> handle =
      std::make_shared<VoiceEngineHandle>(t / "data" / "models", test::free_port());
};

TEST_F(RealEngine, SpeaksHearsAndComesBackAfterAKill) {
  // Held for the whole test, since the handle's engine is started, used, killed and stopped below.
  std::lock_guard lk(handle->lock);
  auto started = ensure_voice_engine(*handle, kServer);
  ASSERT_TRUE(started) << started.error().what();
  EXPECT_TRUE(engine_ping(handle->link()));
  auto status = engine_status(handle->link());
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->ok);
  EXPECT_FALSE(status->engine.empty());

  SynthRequest req;
  req.text = kPassage;
  req.voice_name = "Narrator Neutral";
  req.model = "nano";
  req.output_path = (t / "passage.wav").string();
  auto spoken = engine_synthesize(handle->link(), req);
  ASSERT_TRUE(spoken) << spoken.error().what();
  // Two levels of failure: the exchange can work while the engine's answer says that the synthesis
  // did not.
  ASSERT_TRUE(spoken->ok) << spoken->message;
  EXPECT_FALSE(spoken->cloned);
  // Measured from the written file, so the check does not lean on the duration the engine reports.
  auto duration = probe_duration(t / "passage.wav");
  ASSERT_TRUE(duration) << duration.error().what();
  size_t words = words_of(kPassage).size();
  // Between 0.15 and 0.8 seconds a word is 400 down to 75 words a minute. The range is wide enough
  // for different voices but catches audio that was cut short or padded.
  EXPECT_GT(*duration, 0.15 * static_cast<double>(words));
  EXPECT_LT(*duration, 0.8 * static_cast<double>(words));

  auto heard = engine_transcribe(handle->link(), t / "passage.wav");
  ASSERT_TRUE(heard) << heard.error().what();
  ASSERT_FALSE(heard->words.empty());
  for (size_t i = 0; i < heard->words.size(); ++i) {
    // Words may overlap, but none may end before it starts, and the starts may not run backwards.
    EXPECT_LE(heard->words[i].start, heard->words[i].end) << i;
    if (i) {
      EXPECT_LE(heard->words[i - 1].start, heard->words[i].start) << i;
    }
  }
  // Half a second of slack for a recogniser that places the last word slightly past the end.
  EXPECT_LE(heard->words.back().end, *duration + 0.5);
  double wer = word_error_rate(kPassage, heard->text);
  // Goes into the test's XML report, so the rate is on record for engines that have no bound here.
  RecordProperty("engine", spoken->engine);
  RecordProperty("wer_percent", std::to_string(wer * 100.0));
  std::cout << "[ engine " << spoken->engine << ", recogniser " << heard->engine << ": " << words
            << " words, WER " << wer * 100.0 << " % ]\n";
  // A loose bound only: espeak-ng speech recognises badly.
  if (spoken->engine == "flite") {
    EXPECT_LT(wer, 0.5);
  }

  // A cloning request is refused, never answered with a stock voice as if cloned.
  SynthRequest clone = req;
  clone.reference_wav = (t / "passage.wav").string();
  clone.text = "A short line.";
  clone.output_path = (t / "clone.wav").string();
  auto cloned = engine_synthesize(handle->link(), clone);
  // An error is accepted, and so are a reply that is not ok and a real clone. What fails is an ok
  // reply with cloned false.
  if (cloned) {
    EXPECT_FALSE(cloned->ok && !cloned->cloned) << "a stock voice answered for a cloned one";
  }

  // Copied first, because the restart below puts another process in the handle.
  pid_t first = handle->child->pid();
  ::kill(first, SIGKILL);
  // The socket closes a moment before the process is gone; wait for the death itself
  // (without reaping, which stays the handle's job), as a later request would see it.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(first), &info, WEXITED | WNOWAIT);
  // The same call that started the engine has to notice that its child is dead and start a new
  // one.
  auto again = ensure_voice_engine(*handle, kServer);
  ASSERT_TRUE(again) << again.error().what() << "\n" << read_file(t / "data" / "logs" / "voice-engine.log", 64 << 20).value_or("(no log)");
  EXPECT_NE(handle->child->pid(), first);
  EXPECT_TRUE(engine_ping(handle->link()));

  pid_t second = handle->child->pid();
  stop_voice_engine(*handle);
  // With WNOHANG, 0 would mean that the child still runs and its pid that it was left for this
  // call to reap; -1 means that there is no such child.
  EXPECT_EQ(::waitpid(second, nullptr, WNOHANG), -1);  // already reaped: no child left
  EXPECT_FALSE(engine_ping(handle->link()));
}

// Another local program on the engine's port: sends `lines` one after the other as the
// engine's replies allow and answers everything it got back before the engine closed.
std::string stranger_exchange(uint16_t port, const std::vector<std::string>& lines) {
  auto sock = connect_loopback("127.0.0.1", port);
  if (!sock) return "(no connection)";
  // Bounds each read to ten seconds, in case the engine keeps the connection open.
  timeval tv{10, 0};
  ::setsockopt(sock->get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  for (const auto& line : lines) {
    ::send(sock->get(), line.data(), line.size(), MSG_NOSIGNAL);
    // A reply line is awaited between two lines but not after the last, whose answer is read until
    // the close. Addresses are compared, so two equal lines in the list would not be confused.
    if (&line != &lines.back()) got += test::read_request_line(sock->get(), true);
  }
  (void)read_socket_to_string(*sock, got);
  return got;
}

TEST_F(RealEngine, AnswersOnlyTheStudioThatStartedItAndOnlyForItsOwnFolders) {
  // The engine's temporary folder is this test's own, so the checkout stands outside its
  // folders wherever it was cloned (even under /tmp).
  test::ScopedEnv tmpdir{"TMPDIR", t.path().string()};
  std::lock_guard lk(handle->lock);
  auto started = ensure_voice_engine(*handle, kServer);
  ASSERT_TRUE(started) << started.error().what();
  SynthRequest req;
  req.text = "The studio's own line.";
  req.voice_name = "Narrator Neutral";
  req.output_path = (t / "own.wav").string();
  // Shows that the engine works for its own studio before strangers are turned away, and leaves a
  // real file for the transcribe cases to ask for.
  auto own = engine_synthesize(handle->link(), req);
  ASSERT_TRUE(own && own->ok) << (own ? own->message : own.error().what());

  // A client without the secret: the request as the engine once took it, the handshake
  // with no proof, and a proof made under another secret. Nothing is written, nothing read.
  const fs::path target = t / "stranger.wav";
  nlohmann::json speak = rpc_request("synthesize", {{"text", "Hello."}, {"voice_name", "Narrator Neutral"},
                                                    {"output_path", target.string()}});
  nlohmann::json hear = rpc_request("transcribe", {{"audio_path", (t / "own.wav").string()}});
  // The same request with an auth part added, so the proof is the one thing that sets it apart
  // from the plain case.
  nlohmann::json forged = speak;
  forged["auth"] = studio_auth("a guessed secret", "0123");
  struct Case {
    const char* what;
    std::vector<std::string> lines;
  } cases[] = {
      {"no handshake", {speak.dump() + "\n"}},
      {"no handshake, transcribe", {hear.dump() + "\n"}},
      {"handshake, no proof", {R"({"nonce":"ab"})" "\n", speak.dump() + "\n"}},
      {"handshake, no proof, transcribe", {R"({"nonce":"ab"})" "\n", hear.dump() + "\n"}},
      {"handshake, forged proof", {R"({"nonce":"ab"})" "\n", forged.dump() + "\n"}},
  };
  for (const auto& c : cases) {
    const std::string got = stranger_exchange(handle->port, c.lines);
    // Error replies and the handshake answer are fine here; what must not come back is a result or
    // a list of words.
    EXPECT_EQ(got.find("result"), std::string::npos) << c.what << ": " << got;
    EXPECT_EQ(got.find("words"), std::string::npos) << c.what << ": " << got;
    EXPECT_FALSE(fs::exists(target)) << c.what;
  }

  // The studio itself is refused paths outside its data and temporary folders.
  const fs::path outside = fs::path(QLM_SOURCE_DIR) / "never-written.wav";
  // Everything else in the request is as it was when it succeeded, which leaves the path as the
  // reason for the refusal.
  req.output_path = outside.string();
  auto refused = engine_synthesize(handle->link(), req);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().what().find("outside the studio's data and temporary folders"), std::string::npos)
      << refused.error().what();
  EXPECT_FALSE(fs::exists(outside));
  // The server script is a file that surely exists, so this is a refusal because of its place and
  // not because it is missing.
  auto unread = engine_transcribe(handle->link(), kServer);
  ASSERT_FALSE(unread);
  EXPECT_NE(unread.error().what().find("outside the studio's data and temporary folders"), std::string::npos)
      << unread.error().what();
}

TEST(RealNormalizer, NumbersBecomeWordsOnlyWhenSwitchedOn) {
  if (!fs::exists(kNormalizer)) GTEST_SKIP() << "no normalisation script in this checkout";
  test::TempDir t;
  auto state = open_app_state(t / "data", read_config());
  ASSERT_TRUE(state);
  std::string diag;
  auto sink = [&](const std::string& line) { diag += line; };
  (*state)->settings.normalize_text = true;
  std::string on = normalize_text(**state, "p", "She bought 12 apples.", kNormalizer, sink);
  // Looks for the one word, since the normaliser may change other parts of the sentence as well.
  EXPECT_NE(on.find("twelve"), std::string::npos) << on;
  EXPECT_NE(diag.find("normalize_text: engine="), std::string::npos) << diag;
  (*state)->settings.normalize_text = false;
  // Switched off, the text must come back exactly as it went in.
  EXPECT_EQ(normalize_text(**state, "p", "She bought 12 apples.", kNormalizer, sink), "She bought 12 apples.");
}

}  // namespace
}  // namespace qlm
