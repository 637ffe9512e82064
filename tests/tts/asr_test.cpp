#include "tts/asr.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "canned_server.hpp"
#include "env_guard.hpp"
#include "test_support.hpp"
#include "tts/engine_process.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/process.hpp"

namespace qlm {
namespace {

using test::ScopedEnv;

const fs::path kServer = fs::path(QLM_SOURCE_DIR) / "sidecar" / "chatterbox_server.py";
const fs::path kWhisperStandIn = fs::path(QLM_TEST_FIXTURES) / "tts" / "whisper_cli_standin.py";
const char* kSpoken = "The harbour town woke slowly on the first cold morning of the year. Fishing boats rocked "
                      "against the old stone wall while gulls circled over the market.";

void write_text(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

// A file of `bytes` bytes (sparse: only its size matters to the model lookup).
void sized_file(const fs::path& p, uintmax_t bytes) {
  // resize_file needs an existing file, and write_text also makes the parent folders.
  write_text(p, "");
  fs::resize_file(p, bytes);
}

fs::path executable(const fs::path& p, const std::string& body) {
  write_text(p, body);
  ::chmod(p.c_str(), 0755);
  return p;
}

// Case and punctuation are removed so that they do not count as hearing errors: "year." becomes
// "year", and a word of punctuation alone is dropped.
std::vector<std::string> lower_words(const std::string& s) {
  std::vector<std::string> out;
  std::string lowered = to_lower(s);  // the words are views into it
  for (auto w : split_whitespace(lowered)) {
    std::string clean;
    for (char c : w)
      if (std::isalnum(static_cast<unsigned char>(c))) clean.push_back(c);
    if (!clean.empty()) out.push_back(clean);
  }
  return out;
}

// Length of the longest common subsequence: how many heard words come in the spoken order.
size_t in_order(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Two rows are enough, as a cell needs only the row above and the cell to its left; column 0
  // stays 0. For "the old wall" against "the wall" the last column goes 1, 1, 2, so the answer is
  // 2.
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j)
      cur[j] = a[i - 1] == b[j - 1] ? prev[j - 1] + 1 : std::max(prev[j], cur[j - 1]);
    // The finished row is now in prev, which is why the answer is read from there. The stale
    // values in cur are overwritten before they are read.
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// A failed ASSERT here leaves only this helper, so the calling test continues with its next line.
void expect_spoken_words(const TranscriptResult& r) {
  ASSERT_FALSE(r.words.empty());
  for (size_t i = 0; i < r.words.size(); ++i) {
    EXPECT_LE(r.words[i].start, r.words[i].end) << i;
    if (i) {
      // Words may touch; the small allowance absorbs floating-point rounding where one ends
      // exactly as the next starts.
      EXPECT_LE(r.words[i - 1].end, r.words[i].start + 1e-9) << i;
    }
  }
  auto spoken = lower_words(kSpoken);
  auto heard = lower_words(r.text);
  // At least 60 percent of the spoken words must be heard in order, written without division. The
  // passage has 27 words, so the right side is 162 and 17 matches pass while 16 do not.
  EXPECT_GE(in_order(spoken, heard) * 10, spoken.size() * 6) << r.text;
}

// The recordings are static because making them runs outside programs; the other members are new
// for each test. Members are initialised in the order they are declared, and env_ and made_tmp_
// both build paths from t_, so t_ has to stay ahead of them.
class Recognition : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that TearDownTestSuite decides when the folder is removed, rather than
    // the end of the program.
    speech_dir_ = new test::TempDir;
    write_text(speech_dir_->path() / "passage.txt", kSpoken);
    ProcessSpec flite;
    flite.argv = {"flite", "-voice", "rms", "-f", (speech_dir_->path() / "passage.txt").string(), "-o",
                  speech().string()};
    auto ran = run_process(flite);
    ASSERT_TRUE(ran && ran->success()) << "flite is needed to make test speech";
    ProcessSpec quiet;
    // Faint room tone: digital silence makes the recognizer imagine a word.
    quiet.argv = {"ffmpeg", "-y", "-loglevel", "error", "-f", "lavfi", "-i", "anoisesrc=r=22050:a=0.001:c=pink",
                  "-t", "3", silence().string()};
    ran = run_process(quiet);
    ASSERT_TRUE(ran && ran->success());
  }
  static void TearDownTestSuite() {
    delete speech_dir_;
    speech_dir_ = nullptr;
  }
  static fs::path speech() { return speech_dir_->path() / "speech.wav"; }
  static fs::path silence() { return speech_dir_->path() / "silence.wav"; }

  // whisper-cli named through QLM_WHISPER, and a model it can be given.
  void install_local_recognizer() {
    // exec makes Python take the shell's place, so its exit code is the one the caller sees, and
    // "$@" passes arguments with spaces unchanged.
    whisper_ = executable(t_ / "bin" / "whisper-cli",
                          "#!/bin/sh\nexec /usr/bin/python3 '" + kWhisperStandIn.string() + "' \"$@\"\n");
    // Set here and not in env_, so a test that skips this call runs with QLM_WHISPER unset.
    whisper_env_.emplace("QLM_WHISPER", whisper_.string());
    // One byte above the size at which a model file is still ignored; the AsrModels test below
    // pins that limit at 1000000.
    sized_file(models() / "asr" / "ggml-tiny.en.bin", 1000001);
  }
  fs::path models() const { return t_ / "models"; }
  // is_empty throws for a missing path, so this relies on made_tmp_ having created the folder.
  bool temp_folders_left() const { return !fs::is_empty(t_ / "tmp"); }

  test::TempDir t_;
  ScopedEnv env_{test::EnvVars{{"QLM_WHISPER", std::nullopt},
                               {"STANDIN_WHISPER_SERVER", kServer.string()},
                               {"STANDIN_WHISPER_MODE", std::nullopt},
                               {"QLM_TTS_ENGINE", std::nullopt},
                               {"QLM_SIDECAR_PYTHON", "/usr/bin/python3"},
                               {"TMPDIR", (t_ / "tmp").string()}}};
  // A member initialiser, so the folder that TMPDIR names exists before the test body starts.
  bool made_tmp_ = fs::create_directories(t_ / "tmp");
  fs::path whisper_;
  std::optional<ScopedEnv> whisper_env_;
  static test::TempDir* speech_dir_;
};
test::TempDir* Recognition::speech_dir_ = nullptr;

TEST_F(Recognition, LocalRecognizerHearsGeneratedSpeechWordByWord) {
  install_local_recognizer();
  auto heard = transcribe(speech(), models(), nullptr);
  ASSERT_TRUE(heard) << heard.error().what();
  EXPECT_EQ(heard->engine, "whisper.cpp (ggml-tiny.en.bin)");
  expect_spoken_words(*heard);
  // The closing full stop joins the last word; the split words were put back together.
  EXPECT_EQ(heard->words.back().word.back(), '.');
  EXPECT_FALSE(temp_folders_left());
}

TEST_F(Recognition, EngineHearsGeneratedSpeech) {
  if (!fs::exists(kServer)) GTEST_SKIP() << "no voice-engine server in this checkout";
  auto handle = std::make_shared<VoiceEngineHandle>(t_ / "data" / "models", test::free_port());
  // The engine reads only inside the studio's data and temporary folders.
  const fs::path recording = t_ / "data" / "speech.wav";
  fs::create_directories(recording.parent_path());
  fs::copy_file(speech(), recording);
  // Declared after handle, so the lock is released before the handle that owns it can go away.
  std::lock_guard lk(handle->lock);
  ASSERT_TRUE(ensure_voice_engine(*handle, kServer));
  auto heard = transcribe(recording, models(), handle.get());
  // Stopped before the result is checked, because a failed ASSERT would leave the test at once.
  stop_voice_engine(*handle);
  ASSERT_TRUE(heard) << heard.error().what();
  EXPECT_EQ(heard->engine, "pocketsphinx");
  expect_spoken_words(*heard);
}

TEST_F(Recognition, EngineFailureFallsBackToTheLocalRecognizerElseItsOwnError) {
  // The reply is valid protocol with a failed result, so the error comes from recognition and not
  // from the connection. The server sends it again for each proven request, which lets one server
  // serve the calls below.
  test::CannedServer broken({R"({"jsonrpc":"2.0","id":1,"result":{"ok":false,"message":"decoder crashed"}})"});
  VoiceEngineHandle handle(models(), broken.port());
  test::use_stand_in(handle, broken.port());
  std::lock_guard lk(handle.lock);

  // Nothing local is installed yet, so there is no fallback and the engine's own message must come
  // through.
  auto alone = transcribe(speech(), models(), &handle);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().what(), "decoder crashed");

  install_local_recognizer();
  auto rescued = transcribe(speech(), models(), &handle);
  ASSERT_TRUE(rescued) << rescued.error().what();
  EXPECT_EQ(rescued->engine, "whisper.cpp (ggml-tiny.en.bin)");

  // With both recognizers failing, the engine's message is reported and the whisper one is
  // dropped.
  ScopedEnv failing("STANDIN_WHISPER_MODE", "fail");
  auto both = transcribe(speech(), models(), &handle);
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().what(), "decoder crashed");
}

TEST_F(Recognition, FailuresSayWhatIsWrong) {
  auto missing_audio = transcribe(t_ / "nowhere.wav", models(), nullptr);
  ASSERT_FALSE(missing_audio);
  EXPECT_EQ(missing_audio.error().what(), "audio file is missing: " + (t_ / "nowhere.wav").string());

  install_local_recognizer();
  // The program stays and only the model goes, which shows that a missing model alone counts as
  // not installed.
  fs::remove(models() / "asr" / "ggml-tiny.en.bin");
  auto no_model = transcribe(speech(), models(), nullptr);
  ASSERT_FALSE(no_model);
  EXPECT_EQ(no_model.error().what(), kAsrNotInstalled);

  // The model is put back so that the failures below come from running the program and not from
  // looking for it.
  sized_file(models() / "asr" / "ggml-tiny.en.bin", 1000001);
  {
    ScopedEnv failing("STANDIN_WHISPER_MODE", "fail");
    auto broken = transcribe(speech(), models(), nullptr);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().what(), "whisper.cpp failed: whisper_init_from_file_with_params: failed to load model");
  }
  auto empty = transcribe(silence(), models(), nullptr);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().what(), "whisper.cpp produced an empty transcript");

  // The loop leaves the last argument in out, the base name of the JSON file. The script writes
  // JSON cut off after the opening bracket and exits with success, so only the parsing can fail.
  executable(whisper_, "#!/bin/sh\nfor a; do out=$a; done\nprintf '{\"transcription\": [' > \"$out.json\"\n");
  auto garbled = transcribe(speech(), models(), nullptr);
  ASSERT_FALSE(garbled);
  // Only the beginning is compared, since the text in the brackets comes from the parser.
  EXPECT_TRUE(garbled.error().what().starts_with("whisper.cpp JSON was invalid (")) << garbled.error().what();
  EXPECT_FALSE(temp_folders_left());
}

// Offsets are milliseconds and the results are seconds. A leading space starts a word: " Hel"
// opens one, "lo" joins it and moves its end to 0.8, and the comma joins but leaves the end there
// instead of 0.82.
TEST(WhisperJson, TokensMakeWordsAndSegmentsAreTheFallback) {
  using nlohmann::json;
  // Times that run backwards are treated differently by level: the token from 500 to 400 is kept
  // with its end raised to 0.5, while the segment from 3000 to 2900 is dropped, as is a blank one.
  struct Case {
    const char* name;
    json doc;
    std::vector<std::tuple<std::string, double, double>> words;
  } cases[] = {
      {"a comma continues the word without moving its end",
       json::parse(R"({"transcription":[{"tokens":[
           {"text":" Hel","offsets":{"from":0,"to":500}},
           {"text":"lo","offsets":{"from":500,"to":800}},
           {"text":",","offsets":{"from":800,"to":820}}]}]})"),
       {{"Hello,", 0.0, 0.8}}},
      {"markers skipped, a lone bracket kept, untimed tokens skipped",
       json::parse(R"({"transcription":[{"tokens":[
           {"text":"[_BEG_]","offsets":{"from":0,"to":0}},
           {"text":" one","offsets":{"from":0,"to":300}},
           {"text":" two"},
           {"text":" ]","offsets":{"from":300,"to":400}},
           {"text":" three","offsets":{"from":500,"to":400}}]}]})"),
       {{"one", 0.0, 0.3}, {"]", 0.3, 0.4}, {"three", 0.5, 0.5}}},
      {"an item without tokens: segment reading, one word per segment",
       json::parse(R"({"transcription":[
           {"text":" first part ","offsets":{"from":0,"to":1500},"tokens":[]},
           {"text":"second part","offsets":{"from":1500,"to":2500}},
           {"text":"backwards","offsets":{"from":3000,"to":2900}},
           {"text":"   ","offsets":{"from":3000,"to":3100}}]})"),
       {{"first part", 0.0, 1.5}, {"second part", 1.5, 2.5}}},
      {"segments member when there is no transcription",
       json::parse(R"({"segments":[{"text":"hi","offsets":{"from":100,"to":200}}]})"),
       {{"hi", 0.1, 0.2}}},
      {"not an object", json::parse(R"([1,2])"), {}},
  };
  for (const auto& c : cases) {
    auto got = whisper_words(c.doc);
    // Stops the test on a different count, since the loop below indexes both lists by the same i.
    ASSERT_EQ(got.size(), c.words.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].word, std::get<0>(c.words[i])) << c.name;
      EXPECT_DOUBLE_EQ(got[i].start, std::get<1>(c.words[i])) << c.name;
      EXPECT_DOUBLE_EQ(got[i].end, std::get<2>(c.words[i])) << c.name;
    }
  }
}

TEST(AsrModels, BestModelAndWhichRecognizerIsReady) {
  test::TempDir t;
  ScopedEnv no_whisper("QLM_WHISPER", nullptr);
  // Keeps a whisper-cli installed elsewhere on the user's PATH from changing the answers.
  ScopedEnv path("PATH", "/usr/bin:/bin");
  const fs::path asr = t / "models" / "asr";
  fs::create_directories(asr);
  sized_file(asr / "ggml-tiny.en.bin", 1000000);  // not above the limit
  EXPECT_EQ(pick_asr_model(asr), std::nullopt);
  sized_file(asr / "ggml-large-v3.bin", 2000000);  // found by listing
  // The same size as the file above, so size cannot be what decides between the two.
  sized_file(asr / "ggml-medium.bin", 2000000);
  sized_file(asr / "notggml-x.bin", 2000000);
  EXPECT_EQ(pick_asr_model(asr), asr / "ggml-large-v3.bin");
  sized_file(asr / "ggml-base.en.bin", 1000001);  // a preferred name wins
  // Despite its name this answers a model file, not a folder. The base model wins although it is
  // smaller than the large one.
  EXPECT_EQ(asr_models_dir(t / "models"), asr / "ggml-base.en.bin");

  AsrStatus none = asr_engine_status(t / "models");  // a model but no whisper-cli
  EXPECT_EQ(none.engine, "none");
  EXPECT_FALSE(none.ready);
  EXPECT_EQ(none.message, std::optional<std::string>(kAsrNotInstalled));
  // The model is reported even when nothing can run it.
  EXPECT_EQ(none.model_path, std::optional<std::string>((asr / "ggml-base.en.bin").string()));
  EXPECT_EQ(none.binary_path, std::nullopt);

  // The only change since the last status, so this file alone turns "none" into a ready
  // recognizer.
  sized_file(asr / "tiny.pt", 1500000);
  AsrStatus openai = asr_engine_status(t / "models");
  EXPECT_EQ(openai.engine, "openai-whisper");
  EXPECT_TRUE(openai.ready);
  EXPECT_EQ(openai.message, std::nullopt);

  // tiny.pt is still there, so this also shows that whisper.cpp ranks above openai-whisper once it
  // has both program and model.
  executable(t / "bin" / "whisper-cli", "#!/bin/sh\n");
  ScopedEnv whisper("QLM_WHISPER", (t / "bin" / "whisper-cli").string());
  AsrStatus local = asr_engine_status(t / "models");
  EXPECT_EQ(local.engine, "whisper.cpp");
  EXPECT_EQ(local.binary_path, std::optional<std::string>((t / "bin" / "whisper-cli").string()));
}

}  // namespace
}  // namespace qlm
