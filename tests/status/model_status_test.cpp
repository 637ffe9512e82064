/*
 * Checks the readiness report: the model-folder and ffmpeg probes it builds on, the engine facts
 * gathered by compute_model_status, the start of an engine through wake_voice_engine, and the JSON
 * text of the result. The tests on the Status fixture put a canned server, a sleeping child or a
 * shell script in the engine's place; some run the real server script when the checkout has it.
 * Stopping the engine or transcribing through it is done with the engine's lock held, while the
 * report is asked for without it.
 */
#include "status/model_status.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <future>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/audio_fixtures.hpp"
#include "db/store.hpp"
#include "env_guard.hpp"
#include "free_port.hpp"
#include "test_support.hpp"
#include "tts/asr.hpp"
#include "tts/canned_server.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_process.hpp"
#include "tts/installer.hpp"
#include "status/status_fixture.hpp"
#include "engine_handshake.hpp"

namespace qlm {
namespace {

using engine_fixtures::Status;
using engine_fixtures::write_text;
using test::ScopedEnv;

// A file that cannot be opened gives an empty string, so a search in a log that was never written
// finds nothing.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A child started through the studio's own process owner, handed to the engine's slot.
ChildProcess spawn(std::vector<std::string> argv) {
  ChildSpec spec;
  spec.argv = std::move(argv);
  auto child = ChildProcess::start(spec);
  // The message is built only when the expectation fails, so error() is not called on a child that
  // did start.
  EXPECT_TRUE(child) << child.error().what();
  // A failed start is already recorded as a test failure above; the empty process only lets the
  // caller run on.
  return child ? std::move(*child) : ChildProcess();
}

TEST(ModelFolders, ReadyOnlyWithARealWeightFile) {
  test::TempDir t;
  // The 5000-byte README and flag show that size alone is not enough, and the 1024-byte model.onnx
  // that the right kind of file can still be too small. The weights.bin of 2000 bytes passes with
  // a README beside it.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, size_t>> files;
    bool ready;
  } cases[] = {
      {"missing folder", {}, false},
      {"only a README", {{"README.txt", 5000}}, false},
      {"a READY flag", {{"ready", 5000}}, false},
      {"exactly 1024 bytes", {{"model.onnx", 1024}}, false},
      {"a weight file", {{"README.txt", 5000}, {"weights.bin", 2000}}, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = t / std::to_string(n++);
    // write_text creates the parent folder, so the case without files leaves the folder missing
    // altogether.
    for (const auto& [name, size] : c.files) write_text(folder / name, std::string(size, 'x'));
    EXPECT_EQ(tts_model_folder_ready(folder), c.ready) << c.name;
  }
  // A link counts by its own size, not its target's.
  write_text(t / "big.bin", std::string(4096, 'x'));
  fs::create_directories(t / "linked");
  // The link's own size is the length of the path it holds, far below the 4096 bytes of the file
  // it points to.
  fs::create_symlink(t / "big.bin", t / "linked" / "weights.bin");
  EXPECT_FALSE(tts_model_folder_ready(t / "linked"));
}

TEST(FfmpegVersion, VersionWordOfTheFirstLine) {
  struct Case {
    bool ok;
    const char* out;
    bool available;
    // An empty string and no value mean different things: two spaces after "version" give an empty
    // word, while a line that ends right after it gives none. A failed run gives no version even
    // though its output names 6.0.
    std::optional<std::string> version;
  } cases[] = {
      {true, "ffmpeg version 5.1.6-0+deb12u1 Copyright (c) 2000-2024\r\nbuilt with gcc\n", true, "5.1.6-0+deb12u1"},
      {true, "ffmpeg version  \n", true, ""},
      {true, "ffmpeg version\n", true, std::nullopt},
      {true, "avconv version 12\n", true, std::nullopt},
      {false, "ffmpeg version 6.0\n", false, std::nullopt},
  };
  for (const auto& c : cases) {
    FfmpegProbe p = read_ffmpeg_version_output(c.ok, c.out);
    EXPECT_EQ(p.available, c.available) << c.out;
    EXPECT_EQ(p.version, c.version) << c.out;
  }
}

TEST_F(Status, PythonTheInstallerWouldUse) {
  // The host's Python is compared only where one is found, so this part also holds on a machine
  // without it.
  auto host = find_host_python(read_config());
  if (host) {
    EXPECT_EQ(python_available_text(data_dir(), read_config()),
              host->interpreter + " (3." + std::to_string(host->minor) + ")");
  }
  // From here to the end of the test the host's interpreter is left out, so the answers below no
  // longer depend on the machine.
  ScopedEnv ignore("QLM_IGNORE_HOST_PYTHON", "1");
  {
    // Without a published digest nothing would be downloaded: the report says what to install.
    ScopedEnv no_digest("QLM_PORTABLE_PYTHON_SHA256", nullptr);
    EXPECT_EQ(python_available_text(data_dir(), read_config()), "not found: install python3 and python3-venv");
  }
  // Sixty-four hex digits, the length of a SHA-256. That a digest is set is enough to change the
  // answer, since only the text is asked for here.
  ScopedEnv digest("QLM_PORTABLE_PYTHON_SHA256", std::string(64, 'a'));
  EXPECT_EQ(python_available_text(data_dir(), read_config()), "will be downloaded (25 MB)");
  // An empty file in this place already counts as the bundled runtime, and it goes before the
  // download although the digest is still set.
  write_text(data_dir() / "runtime" / "python" / "bin" / "python3", "");
  EXPECT_EQ(python_available_text(data_dir(), read_config()), "bundled runtime (3.12)");
}

TEST_F(Status, EngineStatusStartingAndFallback) {
  // What is detected depends on the machine, so the name is kept here and later checks compare
  // with it instead of with a fixed one.
  const std::string detected = compute_model_status(*state_).tts_engine;  // no engine at all
  EXPECT_NE(detected, "");

  {
    test::CannedServer engine(
        {R"({"id":1,"result":{"ok":true,"engine":"chatterbox","supports_cloning":true,"device":"cpu","models_dir":""}})"});
    test::use_stand_in(*state_->engine, engine.port());
    ModelStatus s = compute_model_status(*state_);
    EXPECT_EQ(s.tts_engine, "chatterbox");
    EXPECT_TRUE(s.supports_cloning);
    EXPECT_EQ(s.tts_device, "cpu");
    EXPECT_FALSE(s.engine_starting);
    EXPECT_TRUE(s.speech_available);
  }
  {
    // An answer with an empty engine name counts as no answer: the detected name comes back, and
    // the cloning flag sent along with it is dropped too.
    test::CannedServer nameless({R"({"id":1,"result":{"ok":true,"engine":"","supports_cloning":true}})"});
    test::use_stand_in(*state_->engine, nameless.port());
    ModelStatus s = compute_model_status(*state_);
    EXPECT_EQ(s.tts_engine, detected);
    EXPECT_FALSE(s.supports_cloning);
    EXPECT_EQ(s.tts_device, std::nullopt);
  }

  // A child that lives but does not answer yet is starting; once it has exited it is not.
  test::use_stand_in(*state_->engine, test::free_port());
  // sleep opens no port, so the handle has a living child that answers nothing; 30 seconds leave
  // ample time for the report.
  state_->engine->child = spawn({"/bin/sleep", "30"});
  // The child was put into the slot by hand, so the pid kept beside it has to be set by hand as
  // well.
  state_->engine->live_pid = state_->engine->child->pid();
  ModelStatus starting = compute_model_status(*state_);
  EXPECT_TRUE(starting.engine_starting);
  EXPECT_EQ(starting.tts_engine, detected);
  {
    // The engine is stopped under its lock, as in the fixture's TearDown; the block lets go of it
    // before the next report.
    std::lock_guard lk(state_->engine->lock);
    stop_voice_engine(*state_->engine);
  }
  state_->engine->child = spawn({"/bin/true"});
  const pid_t quick = state_->engine->child->pid();
  state_->engine->live_pid = quick;
  // WNOWAIT leaves the child waitable: the test knows that it has ended, but the reaping is still
  // left to the report, which the last expectation checks.
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(quick), &info, WEXITED | WNOWAIT);  // exited, not yet reaped
  EXPECT_FALSE(compute_model_status(*state_).engine_starting);
  EXPECT_TRUE(state_->engine->child->reaped());
}

TEST_F(Status, AnswersFromWhatItKnowsWhileTheEngineIsBusy) {
  std::optional<test::CannedServer> engine;
  engine.emplace(std::vector<std::string>{
      R"({"id":1,"result":{"ok":true,"engine":"kokoro","supports_cloning":false,"device":"cpu","models_dir":""}})"});
  test::use_stand_in(*state_->engine, engine->port());
  EXPECT_EQ(compute_model_status(*state_).tts_engine, "kokoro");
  engine.reset();  // from here on only the remembered facts can name the engine

  // The two promises fix the order: the report starts only after holding says that the lock is
  // taken, and the lock stays taken until release is set, after the wait for the report.
  std::promise<void> holding, release;
  std::thread narration([&] {
    std::lock_guard lk(state_->engine->lock);  // a long synthesis holds the engine
    holding.set_value();
    release.get_future().wait();
  });
  holding.get_future().wait();
  auto busy = std::async(std::launch::async, [&] { return compute_model_status(*state_); });
  // The wait is bounded, so a report that blocks on the lock is noticed here. The outcome is only
  // stored for now: an ASSERT returning before the join below would destroy a joinable
  // std::thread, which terminates the whole test program.
  const bool answered = busy.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release.set_value();
  narration.join();
  ASSERT_TRUE(answered) << "the status waited for the engine's lock";
  ModelStatus s = busy.get();
  EXPECT_EQ(s.tts_engine, "kokoro");
  EXPECT_EQ(s.tts_device, "cpu");

  // Another handle has no history: the fallback detection, again without waiting.
  auto fresh = std::make_shared<VoiceEngineHandle>(data_dir() / "models", test::free_port());
  state_->engine = fresh;
  std::promise<void> holding2, release2;
  std::thread narration2([&] {
    std::lock_guard lk(fresh->lock);
    holding2.set_value();
    release2.get_future().wait();
  });
  holding2.get_future().wait();
  auto busy2 = std::async(std::launch::async, [&] { return compute_model_status(*state_); });
  const bool answered2 = busy2.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  release2.set_value();
  narration2.join();
  ASSERT_TRUE(answered2);
  // Which name detection gives depends on the machine; it only must not be the one remembered by
  // the other handle.
  EXPECT_NE(busy2.get().tts_engine, "kokoro");
}

TEST_F(Status, APollInstallsNothingEvenWhenTheStockVoicesAreMissing) {
  const fs::path calls = home_.path() / "calls";
  // The engine's "interpreter" notes every run: a pip step would show here.
  fake_installed_engine("#!/bin/sh\necho \"$*\" >> '" + calls.string() + "'\necho 'no network' >&2\nexit 1\n");
  for (int poll = 0; poll < 3; ++poll) {
    ModelStatus s = compute_model_status(*state_);
    EXPECT_TRUE(s.neural_engine_installed);
    EXPECT_FALSE(s.kokoro_installed);
  }
  // No log at all passes too: the report may run the interpreter, for example to look something
  // up, but never with pip.
  EXPECT_EQ(read_text(calls).find("pip"), std::string::npos) << read_text(calls);
  EXPECT_FALSE(fs::exists(data_dir() / kInstallLogName));
  EXPECT_FALSE(fs::exists(data_dir() / "venv" / kKokoroMarker));
}

TEST_F(Status, WakeStartsAnInstalledEngineAndReportsIt) {
  const fs::path script = voice_engine_script_path();
  if (!fs::exists(script)) GTEST_SKIP() << "no voice-engine server in this checkout";
  // Where a stock interpreter exists this part is left out, because waking would then start the
  // stock engine and the two expectations would not hold.
  if (!stock_engine_interpreter()) {
    EXPECT_EQ(wake_voice_engine(*state_).neural_engine_installed, false);  // not installed: nothing started
    EXPECT_FALSE(state_->engine->child.has_value());
  }

  fake_installed_engine("#!/bin/sh\nexit 1\n");
  // This marker is what makes kokoro_installed true below; the poll test above has the same fake
  // engine without it and expects false.
  write_text(data_dir() / "venv" / kKokoroMarker, "verified=now\n");
  // The fake interpreter exits with 1, so a working Python is named in its place; the installed
  // files still make the engine count as installed.
  ScopedEnv engine{test::EnvVars{{"QLM_SIDECAR_PYTHON", "/usr/bin/python3"}, {"QLM_TTS_ENGINE", "mock"}}};
  ModelStatus s = wake_voice_engine(*state_);
  EXPECT_TRUE(s.neural_engine_installed);
  EXPECT_TRUE(s.kokoro_installed);
  EXPECT_EQ(s.tts_engine, "mock");
  EXPECT_FALSE(s.engine_starting);
  EXPECT_TRUE(state_->engine->child.has_value());
}

// An installed engine that cannot start: the report names that, also where recognition
// (which the engine would give) is missing, instead of sending the user to a download.
TEST_F(Status, AnInstalledEngineThatCannotStartIsNamedAsTheCause) {
  const fs::path script = voice_engine_script_path();
  if (!fs::exists(script)) GTEST_SKIP() << "no voice-engine server in this checkout";
  // Its files make it count as installed, yet it exits with 1 as soon as it is run, so the start
  // cannot succeed.
  fake_installed_engine("#!/bin/sh\nexit 1\n");
  ModelStatus s = wake_voice_engine(*state_);
  EXPECT_EQ(s.engine_note, kEngineStoppedAtStart);
  if (s.asr_available) return;  // a local recogniser hears without the engine
  EXPECT_EQ(s.asr_message,
            std::string("Speech recognition runs in the voice engine, which is not running: ") + kEngineStoppedAtStart);
}

// A fresh data folder on a machine set up by scripts/install-deps: no virtual environment,
// but flite and the recogniser are there. The engine runs in its stock form, the report says
// so (not the system-voice fallback, recognition available) and a narration is heard.
TEST_F(Status, FreshDataFolderRunsTheStockEngine) {
  const fs::path script = voice_engine_script_path();
  if (!fs::exists(script)) GTEST_SKIP() << "no voice-engine server in this checkout";
  if (!stock_engine_interpreter()) GTEST_SKIP() << "flite or python3-pocketsphinx is not installed";
  ScopedEnv clean{test::EnvVars{{"QLM_SIDECAR_PYTHON", std::nullopt}, {"QLM_TTS_ENGINE", std::nullopt},
                                {"QLM_ALLOW_MOCK_TTS", std::nullopt}}};
  // These are two questions: the stock form counts as an installed voice engine, but not as the
  // neural one, for which fake_installed_engine has to write files into the venv folder.
  EXPECT_TRUE(voice_engine_installed(data_dir()));
  EXPECT_FALSE(neural_engine_installed(data_dir()));

  ModelStatus s = wake_voice_engine(*state_);
  EXPECT_TRUE(state_->engine->child.has_value());
  EXPECT_FALSE(s.neural_engine_installed);
  EXPECT_FALSE(s.engine_starting);
  EXPECT_EQ(s.tts_engine, "flite");
  EXPECT_TRUE(s.speech_available);
  EXPECT_FALSE(s.supports_cloning);
  EXPECT_TRUE(s.asr_available);
  EXPECT_EQ(s.asr_engine, "pocketsphinx");
  EXPECT_EQ(s.asr_message, std::nullopt);
  const Json j = model_status_json(s);
  // The whole text is searched, so the name would be found in whichever member it turned up.
  EXPECT_EQ(j.dump().find("macos-say"), std::string::npos) << j.dump();

  const fs::path wav = home_.path() / "narration.wav";
  test::flite_narration(wav, "The old lighthouse keeper walked down to the harbour every morning.");
  // Taken only now that the wake and the report are done, and held for the transcription. It is
  // released when the test body ends, before TearDown locks the same engine again.
  std::lock_guard lk(state_->engine->lock);
  auto heard = transcribe(wav, data_dir() / "models", state_->engine.get());
  ASSERT_TRUE(heard) << heard.error().what();
  EXPECT_EQ(heard->engine, "pocketsphinx");
  // One word is enough: a recogniser may well mishear others in the sentence.
  EXPECT_NE(heard->text.find("morning"), std::string::npos) << heard->text;
}

// The answer's text, every member in order: a report that found nothing and one that found
// everything.
TEST(StatusJson, WritesEveryMemberInOrderAndNullForTheAbsent) {
  // The values are given by position, so a member added to or moved in ModelStatus shifts them and
  // both expected texts have to follow. The quotes in the ffmpeg version must come out escaped,
  // and the accented letter as it is.
  ModelStatus found{true,           "/m/llm.gguf", true,        false,       true,  "/m",  false,  "llama.cpp",
                    "flite",        true,          false,       "cpu",       true,  false, true,   "/usr/bin/python3",
                    "/n",           true,          "/f",        "6.1 \"x\"", false, true,  "tiny", true,
                    "pocketsphinx", "é ok",        "port taken"};
  // The text is compared as a whole, so a changed order fails even when the values are right.
  // Unset optional members such as llm_path are null, while plain texts such as models_dir are
  // empty strings.
  EXPECT_EQ(json_dump(model_status_json(ModelStatus{})),
            R"({"llm_installed":false,"llm_path":null,"tts_nano_installed":false,"tts_turbo_installed":false,)"
            R"("ffmpeg_available":false,"models_dir":"","helvaner_configured":false,"llm_preferred":"",)"
            R"("tts_engine":"","speech_available":false,"supports_cloning":false,"tts_device":null,)"
            R"("neural_engine_installed":false,"kokoro_installed":false,"engine_starting":false,)"
            R"("python_available":null,"neural_engine_dir":"","ffmpeg_bundled":false,"ffmpeg_path":"",)"
            R"("ffmpeg_version":null,"llama_available":false,"llama_bundled":false,"llm_model_name":null,)"
            R"("asr_available":false,"asr_engine":null,"asr_message":null,"engine_note":null})");
  EXPECT_EQ(json_dump(model_status_json(found)),
            R"({"llm_installed":true,"llm_path":"/m/llm.gguf","tts_nano_installed":true,)"
            R"("tts_turbo_installed":false,"ffmpeg_available":true,"models_dir":"/m","helvaner_configured":false,)"
            R"("llm_preferred":"llama.cpp","tts_engine":"flite","speech_available":true,"supports_cloning":false,)"
            R"("tts_device":"cpu","neural_engine_installed":true,"kokoro_installed":false,"engine_starting":true,)"
            R"("python_available":"/usr/bin/python3","neural_engine_dir":"/n","ffmpeg_bundled":true,)"
            R"("ffmpeg_path":"/f","ffmpeg_version":"6.1 \"x\"","llama_available":false,"llama_bundled":true,)"
            R"("llm_model_name":"tiny","asr_available":true,"asr_engine":"pocketsphinx","asr_message":"é ok",)"
            R"("engine_note":"port taken"})");
}

}  // namespace
}  // namespace qlm
