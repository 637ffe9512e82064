// The mastering and audio-lab commands (`master_chapter`, `master_project`, `run_audio_lab`,
// `fix_audio_issues`) run through the dispatcher or the program's `invoke`.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <future>
#include <fstream>
#include <set>
#include <thread>

#include "tts/engine_handle.hpp"
#include "audio/audio_fixtures.hpp"
#include "audio/audio_lab.hpp"
#include "audio/book_master.hpp"
#include "audio/chapter_master.hpp"
#include "audio/measure.hpp"
#include "audio/studio_fixture.hpp"
#include "util/media_probe.hpp"
#include "db/project.hpp"
#include "db/store.hpp"
#include "tts/canned_server.hpp"
#include "tts/synthesis.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"
#include "engine_handshake.hpp"
#include "util/config.hpp"
#include "env_guard.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Mastering a narrated chapter writes the master, its rows and the verdict; a second
// mastering adds rows; a failed one leaves the master and the chapter row as they were.
TEST(MasterChapter, MastersRecordsAndSurvivesAFailure) {
  test::Studio s;
  fs::path wav = s.dir() / "ch3.wav";
  test::flite_narration(wav, test::kNarrationText);
  std::string id = s.add_chapter(3, "The Long Road", wav.string());

  auto a = s.invoke("master_chapter", {{"chapterId", id}});
  ASSERT_TRUE(a.ok) << a.json;
  auto chapter = nlohmann::json::parse(a.json);
  const fs::path master = s.masters() / "03_The_Long_Road.mp3";
  EXPECT_EQ(chapter["id"], id);
  EXPECT_EQ(chapter["state"], "qc_pass");
  EXPECT_EQ(chapter["audio_master_path"], master.string());
  EXPECT_GT(chapter["duration_seconds"].get<double>(), 5.0);
  EXPECT_EQ(names_in(s.masters()), std::set<std::string>{"03_The_Long_Road.mp3"});

  const std::string af_id = s.value("SELECT id FROM audio_files WHERE chapter_id=?1", {id});
  EXPECT_EQ(s.value("SELECT kind || '|' || path || '|' || project_id FROM audio_files WHERE id=?1", {af_id}),
            "chapter_master|" + master.string() + "|" + s.project_id());
  EXPECT_EQ(s.value("SELECT audio_file_id || '|' || path || '|' || passed || '|' || issues_json || '|' || sample_rate "
                    "|| '|' || bitrate || '|' || is_cbr || '|' || channels FROM qc_reports"),
            af_id + "|" + master.string() + "|1|[]|44100|192|1|1");
  EXPECT_TRUE(parse_rfc3339(s.value("SELECT created_at FROM qc_reports")));
  EXPECT_EQ(s.value("SELECT duration_seconds = (SELECT duration_seconds FROM chapters) FROM qc_reports"), "1");

  auto again = s.invoke("master_chapter", {{"chapterId", id}});
  ASSERT_TRUE(again.ok) << again.json;
  EXPECT_EQ(s.value("SELECT COUNT(*) FROM audio_files"), "2");
  EXPECT_EQ(s.value("SELECT COUNT(*) FROM qc_reports"), "2");
  const std::string good_master = *read_file(master, 64 << 20);

  // A new recording ffmpeg cannot read: the mastering fails, the old master is not touched
  // and not replaced by half a file, and the chapter, whose master is now older than its
  // recording, reads as "generated".
  std::ofstream(wav, std::ios::trunc) << "not a recording any more";
  auto failed = s.invoke("master_chapter", {{"chapterId", id}});
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, "\"ffmpeg master failed\"");
  EXPECT_EQ(*read_file(master, 64 << 20), good_master);
  EXPECT_EQ(names_in(s.masters()), std::set<std::string>{"03_The_Long_Road.mp3"});
  EXPECT_EQ(s.value("SELECT COUNT(*) FROM qc_reports"), "2");
  auto list = s.invoke("list_chapters", {{"projectId", s.project_id()}});
  ASSERT_TRUE(list.ok) << list.json;
  EXPECT_EQ(nlohmann::json::parse(list.json)[0]["state"], "generated");
}

TEST(MasterChapter, Refusals) {
  test::Studio s;
  std::string id = s.add_chapter(1, "Unnarrated", std::nullopt);
  auto a = s.invoke("master_chapter", {{"chapterId", id}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Generate chapter audio before mastering\"");
  EXPECT_TRUE(names_in(s.masters()).empty());
  EXPECT_EQ(s.value("SELECT COUNT(*) FROM audio_files"), "0");

  auto none = s.invoke("master_chapter", {{"chapterId", "no-such-chapter"}});
  EXPECT_FALSE(none.ok);
  EXPECT_EQ(none.json, "\"Query returned no rows\"");
}

// Without a working ffmpeg the command answers the FFmpeg message before it reads the
// chapter (here the program itself runs with no ffmpeg to be found).
TEST(MasterChapter, NoFfmpegAnswersTheMessageFirst) {
  test::TempDir home;
  ProcessSpec spec;
  spec.argv = {QLM_BINARY, "invoke", "master_chapter", R"({"chapterId":"nope"})"};
  spec.env_set = {{"HOME", home.path().string()},
                  {"XDG_DATA_HOME", (home / "data").string()},
                  {"QLM_CREDENTIAL_STORE", "memory"},
                  {"PATH", (home / "empty").string()}};
  spec.env_unset = {"QLM_FFMPEG", "QLM_FFPROBE"};
  auto r = run_process(spec);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_EQ(r->err, std::string(kFfmpegMessage) + "\n");
}

// The working files in a folder (none of a user's own files is named like them).
std::vector<std::string> working_files_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (is_working_file_name(e.path().filename().string())) out.push_back(e.path().filename().string());
  return out;
}

// Processes whose command line names `needle` (an ffmpeg left writing after its parent went).
int processes_naming(const std::string& needle) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    auto cmdline = read_file(e.path() / "cmdline", 1 << 20);
    if (cmdline && cmdline->find(needle) != std::string::npos && cmdline->find("ffmpeg") != std::string::npos) ++n;
  }
  return n;
}

// Processes whose command line names `needle`.
int processes_running(const std::string& needle) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    auto cmdline = read_file(e.path() / "cmdline", 1 << 20);
    if (cmdline && cmdline->find(needle) != std::string::npos) ++n;
  }
  return n;
}

// A book in a fresh data folder under `home` with one generated chapter, its recording
// written by `record` where the program keeps it.
struct StoredRecording {
  fs::path data;
  std::string project_id, chapter_id;
};

void store_generated_chapter(const fs::path& home, StoredRecording& out,
                             const std::function<void(const fs::path& raw)>& record) {
  out.data = test::data_dir_for(home);
  auto opened = open_app_state(out.data, read_config());
  ASSERT_TRUE(opened) << opened.error().what();
  auto project = create_project(**opened, "Book", "A", std::nullopt, std::nullopt);
  ASSERT_TRUE(project);
  out.project_id = project->id;
  const fs::path raw = out.data / "projects" / out.project_id / "audio" / "01.wav";
  ASSERT_NO_FATAL_FAILURE(record(raw));
  out.chapter_id = new_uuid();
  std::lock_guard lk((*opened)->db_lock);
  ASSERT_TRUE((*opened)->db.execute(
      "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state, audio_raw_path) "
      "VALUES (?1,?2,1,'One','text','generated',?3)",
      {out.chapter_id, out.project_id, raw.string()}));
}

// A mastering stopped by SIGTERM leaves no working file and no ffmpeg behind, and one a
// stopped run left earlier is swept at the next start.
TEST(StoppedMastering, LeavesNoWorkingFileBehind) {
  using namespace std::chrono_literals;
  test::TempDir home;
  StoredRecording stored;
  // Ten minutes of audio: long enough to be stopped while ffmpeg works on it.
  ASSERT_NO_FATAL_FAILURE(store_generated_chapter(home.path(), stored, [](const fs::path& raw) {
    ProcessSpec gen;
    gen.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                "sine=frequency=300:sample_rate=44100:duration=600", "-ac", "1", raw.string()};
    ASSERT_TRUE(run_process(gen)->success());
  }));
  const fs::path& data = stored.data;
  const std::string& chapter_id = stored.chapter_id;
  const std::string& project_id = stored.project_id;
  const fs::path masters = data / "projects" / project_id / "masters";

  ChildSpec spec;
  spec.argv = {QLM_BINARY, "invoke", "master_chapter", "{\"chapterId\":\"" + chapter_id + "\"}"};
  spec.env_set = {{"HOME", home.path().string()}, {"XDG_DATA_HOME", (home.path() / "data").string()},
                  {"QLM_CREDENTIAL_STORE", "memory"}};
  spec.out = ChildStream::null();
  spec.err = ChildStream::null();
  auto child = ChildProcess::start(spec);
  ASSERT_TRUE(child) << child.error().what();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (working_files_in(masters).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_FALSE(working_files_in(masters).empty()) << "mastering never began";
  child->signal(SIGTERM);
  ExitStatus ended = child->wait();
  EXPECT_EQ(ended.exit_code, 128 + SIGTERM);
  EXPECT_EQ(working_files_in(masters), std::vector<std::string>{});
  // No process left that names the folder: nothing can write a working file there again.
  EXPECT_EQ(processes_naming(masters.string()), 0);
  EXPECT_EQ(working_files_in(masters), std::vector<std::string>{});

  // What an older, killed run left: swept when the program next starts.
  const fs::path stale = masters / ".01_One.mp3.0f8fad5b-d9cb-469f-a165-70867728950e.shaped.wav";
  ASSERT_TRUE(write_file(stale, "left by a killed run"));
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(1));
  ASSERT_TRUE(write_file(masters / "notes.txt", "the user's"));
  EXPECT_EQ(test::run_invoke(home.path(), "list_projects").exit_code, 0);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(masters / "notes.txt"));
}

// An ffmpeg and an ffprobe that never finish (a stalled network folder, a wedged program):
// master_chapter ends, with a sentence naming the tool, within the time each run is given
// (cut short here by QLM_TOOL_TIMEOUT_SECONDS), and no stand-in is left running.
TEST(MasterChapter, AToolThatNeverEndsIsEnded) {
  constexpr const char* kHangSeconds = "7261.25";
  test::TempDir home;
  StoredRecording stored;
  ASSERT_NO_FATAL_FAILURE(store_generated_chapter(
      home.path(), stored, [](const fs::path& raw) { test::flite_narration(raw, test::kNarrationText); }));
  const fs::path& data = stored.data;
  const std::string& chapter_id = stored.chapter_id;
  const std::string& project_id = stored.project_id;
  // Stand-ins that sleep until killed (exec: no shell left holding their pipes, and the sleep
  // is found by its odd length afterwards); the second
  // answers "-version" as a working ffmpeg would, then hangs at the work itself.
  auto stand_in = [&](const std::string& name, bool answers_version) {
    const fs::path script = home / name;
    std::ofstream(script) << "#!/bin/sh\n"
                          << (answers_version ? "[ \"$1\" = -version ] && exit 0\n" : "")
                          << "exec sleep " << kHangSeconds << "\n";
    fs::permissions(script, fs::perms::owner_all);
    return script.string();
  };
  const std::string hangs = stand_in("hangs.sh", false);
  const std::string hangs_at_work = stand_in("hangs-at-work.sh", true);
  struct Case {
    std::string ffmpeg;
    std::string answer;
  } cases[] = {
      {hangs, hangs + " did not answer when asked its version and was stopped: it may be stuck. Check that it runs "
                      "from a terminal (ffmpeg -version), or set QLM_FFMPEG to a working ffmpeg, then try again.\n"},
      {hangs_at_work, "ffmpeg did not finish shaping the loudness of 01.wav within 2 seconds and was stopped. The file "
                      "may be on a folder that stopped answering, or the program may be stuck: check that the file "
                      "opens in another program, then try again.\n"},
  };
  for (const auto& c : cases) {
    ProcessSpec spec;
    spec.argv = {QLM_BINARY, "invoke", "master_chapter", "{\"chapterId\":\"" + chapter_id + "\"}"};
    spec.env_set = {{"HOME", home.path().string()},
                    {"XDG_DATA_HOME", (home.path() / "data").string()},
                    {"QLM_CREDENTIAL_STORE", "memory"},
                    {"QLM_FFMPEG", c.ffmpeg},
                    {"QLM_FFPROBE", hangs},
                    {"QLM_TOOL_TIMEOUT_SECONDS", "2"}};
    // The test's own bound on waiting: far beyond the runs' two seconds each.
    spec.timeout = std::chrono::seconds(120);
    auto r = run_process(spec);
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_FALSE(r->timed_out) << c.ffmpeg;
    EXPECT_EQ(r->exit_code, 1) << c.ffmpeg;
    // The sentence is the last line, after any progress lines.
    EXPECT_TRUE(r->err == c.answer || r->err.ends_with("\n" + c.answer)) << r->err;
    EXPECT_EQ(processes_running(kHangSeconds), 0) << c.ffmpeg;
  }
  EXPECT_FALSE(fs::exists(data / "projects" / project_id / "masters" / "01_One.mp3"));
}

void set_credits(test::Studio& s, const std::string& opening, const std::string& closing) {
  std::lock_guard lk(s.state().db_lock);
  ASSERT_TRUE(s.state().db.execute("UPDATE projects SET opening_credits=?1, closing_credits=?2 WHERE id=?3",
                                   {opening, closing, s.project_id()}));
}

std::string add_cloned_voice(test::Studio& s, const std::string& name, const std::string& sample) {
  std::string id = new_uuid();
  std::lock_guard lk(s.state().db_lock);
  auto r = s.state().db.execute(
      "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at) "
      "VALUES (?1,?2,'recorded','chatterbox',?3,0,?4)",
      {id, name, sample, now_rfc3339()});
  if (!r) ADD_FAILURE() << r.error().what();
  return id;
}

// A stock narrator and a voice engine that cannot start: the chapters are mastered (one with
// a missing recording is passed over) and both credits are spoken by the system voice,
// mastered, and recorded as the system voice's.
TEST(MasterProject, ChaptersAndSystemVoiceCredits) {
  test::Studio s;
  test::ScopedEnv no_engine("QLM_SIDECAR_PYTHON", "/bin/false");  // the engine cannot start
  fs::path wav = s.dir() / "ch1.wav";
  test::flite_narration(wav, test::kNarrationText);
  std::string first = s.add_chapter(1, "Dawn", wav.string());
  std::string second = s.add_chapter(2, "Dusk", (s.dir() / "gone.wav").string());
  s.add_chapter(3, "Not yet narrated", std::nullopt);
  set_credits(s, "  Produced by the test studio.  ", "The end.");

  auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(nlohmann::json::parse(a.json), "Some chapters could not be mastered: Ch. 2 \"Dusk\": the recording " +
                                               (s.dir() / "gone.wav").string() +
                                               " is missing; narrate the chapter again. The other chapters were "
                                               "mastered; master the book again once this is fixed.");
  auto listed = s.invoke("list_chapters", {{"projectId", s.project_id()}});
  ASSERT_TRUE(listed.ok) << listed.json;
  auto list = nlohmann::json::parse(listed.json);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], first);
  EXPECT_EQ(list[0]["state"], "qc_pass");
  EXPECT_EQ(list[1]["id"], second);
  EXPECT_EQ(list[1]["state"], "generated");
  EXPECT_EQ(list[2]["state"], "split");
  EXPECT_EQ(names_in(s.masters()),
            (std::set<std::string>{"00_Opening_Credits.mp3", "00_Opening_Credits.speech.json",
                                   "00_Opening_Credits.wav", "01_Dawn.mp3", "99_Closing_Credits.mp3",
                                   "99_Closing_Credits.speech.json", "99_Closing_Credits.wav"}));
  for (const char* credit : {kOpeningCreditsName, kClosingCreditsName}) {
    auto who = read_credit_speech(s.masters(), credit);
    ASSERT_TRUE(who) << credit;
    EXPECT_EQ(who->engine, "system voice") << credit;
  }
  // Spoken words plus a second of room tone before and two after.
  for (const char* credit : {"00_Opening_Credits.mp3", "99_Closing_Credits.mp3"}) {
    auto d = probe_duration(s.masters() / credit);
    ASSERT_TRUE(d) << credit << ": " << d.error().what();
    EXPECT_GT(*d, 3.5) << credit;
  }
}

// A chapter whose recording went after it was mastered and passed: the book's answer names
// it and why, its master stays byte for byte, and it no longer reads as passing. The same
// chapter mastered alone says the same.
TEST(MasterProject, AMissingRecordingIsNamedAndLosesItsPass) {
  test::Studio s;
  test::ScopedEnv no_engine("QLM_SIDECAR_PYTHON", "/bin/false");  // the engine cannot start
  fs::path wav = s.dir() / "ch1.wav";
  test::flite_narration(wav, test::kNarrationText);
  std::string id = s.add_chapter(1, "Dawn", wav.string());
  auto first = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_TRUE(first.ok) << first.json;
  EXPECT_EQ(s.value("SELECT state FROM chapters WHERE id=?1", {id}), "qc_pass");
  const fs::path master = s.masters() / "01_Dawn.mp3";
  const std::string before = *read_file(master, 64 << 20);

  fs::remove(wav);
  const std::string why = "the recording " + wav.string() + " is missing; narrate the chapter again";
  auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(nlohmann::json::parse(a.json),
            "Some chapters could not be mastered: Ch. 1 \"Dawn\": " + why + ". Master the book again once this is fixed.");
  EXPECT_EQ(s.value("SELECT state FROM chapters WHERE id=?1", {id}), "qc_fail");
  EXPECT_EQ(*read_file(master, 64 << 20), before);

  auto alone = s.invoke("master_chapter", {{"chapterId", id}});
  ASSERT_FALSE(alone.ok);
  EXPECT_EQ(nlohmann::json::parse(alone.json), why);
  EXPECT_EQ(*read_file(master, 64 << 20), before);
}

// A book narrated by the stock voice engine: the credits are spoken by the same engine in the
// narrator's voice at the chapters' sample rate, each file's speaker is on record, and every
// master has the room tone ffmpeg itself measures within ACX's window (0.5-1 s at the head,
// 1-5 s at the tail).
TEST(MasterProject, CreditsInTheChaptersVoiceAndRoomToneInTheWindow) {
  test::Studio s;
  s.state().engine->port = test::free_port();  // each run starts its own stock engine there
  std::string id = s.add_chapter(1, "Dawn", std::nullopt);
  {
    std::lock_guard lk(s.state().db_lock);
    ASSERT_TRUE(s.state().db.execute("UPDATE chapters SET text_content=?1 WHERE id=?2", {test::kNarrationText, id}));
  }
  auto narrated = s.invoke("generate_chapter", {{"chapterId", id}});
  ASSERT_TRUE(narrated.ok) << narrated.json;
  const fs::path recording = nlohmann::json::parse(narrated.json)["audio_raw_path"].get<std::string>();
  set_credits(s, "Dawn. Read for the test studio.", "The end of Dawn.");

  auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_TRUE(a.ok) << a.json;
  const std::string chapter_engine = s.value("SELECT tts_engine FROM chapter_qc WHERE chapter_id=?1", {id});
  const std::string chapter_voice = s.value("SELECT voice_name FROM chapter_qc WHERE chapter_id=?1", {id});
  EXPECT_NE(chapter_engine, "system voice");
  EXPECT_FALSE(chapter_voice.empty());
  const int chapter_rate = test::sample_rate_of(recording);
  EXPECT_GT(chapter_rate, 0);
  for (const char* credit : {kOpeningCreditsName, kClosingCreditsName}) {
    SCOPED_TRACE(credit);
    EXPECT_EQ(test::sample_rate_of(s.masters() / (std::string(credit) + ".wav")), chapter_rate);
    auto who = read_credit_speech(s.masters(), credit);
    ASSERT_TRUE(who);
    EXPECT_EQ(who->engine, chapter_engine);
    EXPECT_EQ(who->voice, chapter_voice);
  }
  for (const char* master : {"00_Opening_Credits.mp3", "01_Dawn.mp3", "99_Closing_Credits.mp3"}) {
    SCOPED_TRACE(master);
    const test::RoomTone tone = test::room_tone_by_ffmpeg(s.masters() / master);
    EXPECT_GE(tone.head, 0.5);
    EXPECT_LE(tone.head, 1.0);
    EXPECT_GE(tone.tail, 1.0);
    EXPECT_LE(tone.tail, 5.0);
  }
}

// A cloned narrator: the engine's cloned answer is mastered; with no engine the credit is
// not replaced by another voice, its earlier master is removed and the command says so.
TEST(MasterProject, ClonedNarratorNeedsTheEngine) {
  test::Studio s;
  fs::path sample = s.dir() / "me.wav";
  test::flite_narration(sample, "This is my voice.");
  std::string voice = add_cloned_voice(s, "Me", sample.string());
  s.add_chapter(1, "Dawn", std::nullopt, voice);
  set_credits(s, "Read by me.", "");
  fs::create_directories(s.masters());
  const fs::path mp3 = s.masters() / "00_Opening_Credits.mp3";
  std::ofstream(mp3) << "a master of an earlier text";
  // What the engine would write for the request.
  fs::copy_file(sample, s.masters() / "00_Opening_Credits.wav");

  {
    std::string result = R"({"ok":true,"path":")" + (s.masters() / "00_Opening_Credits.wav").string() +
                         R"(","duration_seconds":1.5,"engine":"chatterbox","message":"","cloned":true})";
    test::CannedServer engine({R"({"jsonrpc":"2.0","id":1,"result":)" + result + "}"});
    test::use_stand_in(*s.state().engine, engine.port());
    auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
    ASSERT_TRUE(a.ok) << a.json;
    auto requests = engine.requests();
    // The start's health check, the request's, then one synthesis.
    ASSERT_EQ(requests.size(), 3u);
    auto req = nlohmann::json::parse(requests[2]);
    EXPECT_EQ(req["method"], "synthesize");
    EXPECT_EQ(req["params"]["text"], "Read by me.");
    EXPECT_EQ(req["params"]["voice_name"], "Me");
    EXPECT_EQ(req["params"]["reference_wav"], sample.string());
    EXPECT_EQ(req["params"]["model"], "nano");
    EXPECT_EQ(req["params"]["output_path"], (s.masters() / "00_Opening_Credits.wav").string());
    EXPECT_NE(*read_file(mp3, 64 << 20), "a master of an earlier text");
  }

  {
    // Running but unable to clone: the command gives the speech road's refusal (with the
    // engine's own reason when it gave one), not that the engine should be started.
    std::ofstream(mp3) << "a master of an earlier text";
    const std::string stock = R"({"ok":true,"path":")" + (s.masters() / "00_Opening_Credits.wav").string() +
                              R"(","duration_seconds":1.5,"engine":"flite","message":"stock voice","cloned":false})";
    const std::string refused =
        R"({"ok":false,"path":"","duration_seconds":0,"engine":"","message":"Voice cloning is not available here.","cloned":false})";
    struct Case {
      std::string result, reason;
    } cases[] = {
        {stock, kClonedVoiceRefusal},
        {refused, std::string(kClonedVoiceRefusal) + " (Voice cloning is not available here.)"},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.reason);
      test::CannedServer engine({R"({"jsonrpc":"2.0","id":1,"result":)" + c.result + "}"});
      test::use_stand_in(*s.state().engine, engine.port());
      const bool had_master = fs::exists(mp3);
      auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
      ASSERT_FALSE(a.ok);
      EXPECT_EQ(nlohmann::json::parse(a.json),
                "Some credits are missing from the book: the opening credits could not be voiced (the voice engine "
                "could not speak them in the narrator's cloned voice \"Me\": " + c.reason + ")" +
                    (had_master ? ", so the earlier 00_Opening_Credits.mp3 was removed" : "") +
                    ". Master the book again once this is fixed.");
      EXPECT_FALSE(fs::exists(mp3));
    }
  }

  std::ofstream(mp3) << "a master of an earlier text";
  test::RefusingPort nobody;  // nothing answers there, and the engine cannot start
  test::use_stand_in(*s.state().engine, nobody.port());
  test::ScopedEnv cannot_start("QLM_SIDECAR_PYTHON", "/bin/false");
  auto b = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_FALSE(b.ok);
  EXPECT_EQ(nlohmann::json::parse(b.json),
            "Some credits are missing from the book: the opening credits could not be voiced (the voice engine did "
            "not speak them in the narrator's cloned voice \"Me\"; start the voice engine), so the earlier "
            "00_Opening_Credits.mp3 was removed. Master the book again once this is fixed.");
  EXPECT_FALSE(fs::exists(mp3));
}

TEST(MasterProject, NoChaptersMeansNoNarrator) {
  test::Studio s;
  set_credits(s, "Opening.", "Closing.");
  fs::create_directories(s.masters());
  std::ofstream(s.masters() / "99_Closing_Credits.mp3") << "old";
  // No chapters, so no narrator: the answer is the empty chapter list, and a credit master
  // of an earlier text still goes.
  auto a = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_TRUE(a.ok) << a.json;
  EXPECT_EQ(a.json, "[]");
  EXPECT_TRUE(names_in(s.masters()).empty());

  // Credits that are both empty: nothing to voice, nothing reported.
  set_credits(s, "", " ");
  auto b = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_TRUE(b.ok) << b.json;
  EXPECT_EQ(b.json, "[]");

  auto c = s.invoke("master_project", {{"projectId", "no-such-project"}});
  ASSERT_FALSE(c.ok);
  EXPECT_EQ(c.json, "\"Query returned no rows\"");
}

// The audio lab lists and repairs the masters of a folder; its listing reads a folder that
// is there.
namespace lab {

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

TEST(AudioLab, ListsTheMastersAndEpisodeMp3sOfTheirFoldersOnly) {
  test::Studio s;
  auto empty = s.invoke("run_audio_lab", {{"projectId", "project-without-folder"}});
  ASSERT_TRUE(empty.ok) << empty.json;
  EXPECT_EQ(empty.json, "[]");

  fs::create_directories(s.masters() / "old");
  test::tone_file(s.masters() / "b.mp3", test::ToneFile{});
  fs::copy_file(s.masters() / "b.mp3", s.masters() / "a.mp3");
  fs::copy_file(s.masters() / "b.mp3", s.masters() / "old" / "c.mp3");
  fs::copy_file(s.masters() / "b.mp3", s.masters() / "Chapter.MP3");
  fs::copy_file(s.masters() / "b.mp3", s.masters() / ".mp3");
  std::ofstream(s.masters() / "notes.txt") << "notes";

  auto a = s.invoke("run_audio_lab", {{"projectId", s.project_id()}});
  ASSERT_TRUE(a.ok) << a.json;
  auto list = nlohmann::json::parse(a.json);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["audio_file_id"], "a.mp3");
  EXPECT_EQ(list[0]["path"], (s.masters() / "a.mp3").string());
  EXPECT_EQ(list[1]["audio_file_id"], "b.mp3");
  EXPECT_EQ(list[1]["passed"], true);

  // A show's episode MP3s are measured too (sorted by path: the episodes folder first);
  // their WAV takes are not.
  const fs::path episodes = s.masters().parent_path() / "episodes";
  fs::create_directories(episodes);
  fs::copy_file(s.masters() / "b.mp3", episodes / "episode_01.mp3");
  std::ofstream(episodes / "episode_02.wav") << "a take";
  auto with_episodes = s.invoke("run_audio_lab", {{"projectId", s.project_id()}});
  ASSERT_TRUE(with_episodes.ok) << with_episodes.json;
  auto all = nlohmann::json::parse(with_episodes.json);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0]["audio_file_id"], "episode_01.mp3");
  EXPECT_EQ(all[0]["path"], (episodes / "episode_01.mp3").string());
  EXPECT_EQ(all[1]["audio_file_id"], "a.mp3");

  // One file the check cannot read is named as failing, and the others are still judged;
  // nothing is changed.
  std::ofstream(s.masters() / "broken.mp3") << "not audio";
  const std::string a_bytes = *read_file(s.masters() / "a.mp3", 64 << 20);
  auto broken = s.invoke("run_audio_lab", {{"projectId", s.project_id()}});
  ASSERT_TRUE(broken.ok) << broken.json;
  auto rows = nlohmann::json::parse(broken.json);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1]["audio_file_id"], "a.mp3");
  EXPECT_EQ(rows[1]["passed"], true);
  EXPECT_EQ(rows[3]["audio_file_id"], "broken.mp3");
  EXPECT_EQ(rows[3]["path"], (s.masters() / "broken.mp3").string());
  EXPECT_EQ(rows[3]["passed"], false);
  EXPECT_EQ(rows[3]["issues"], nlohmann::json::array({"could not be read: ffprobe failed"}));
  EXPECT_EQ(*read_file(s.masters() / "broken.mp3", 64 << 20), "not audio");
  EXPECT_EQ(*read_file(s.masters() / "a.mp3", 64 << 20), a_bytes);
}

// A FIFO named like a master (or standing for a recording) holds no tool: the lab and the
// checklist fail its row by name, the book's mastering and the retail sample refuse it, and
// the studio answers other commands meanwhile.
TEST(AudioLab, AFifoInPlaceOfAMasterFailsItsRow) {
  test::Studio s;
  fs::create_directories(s.masters());
  test::tone_file(s.masters() / "01_Good.mp3", test::ToneFile{});
  const fs::path fifo = s.masters() / "02_Fifo.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string refused = fifo.string() + " is not a regular file";

  auto lab = std::async(std::launch::async, [&] { return s.invoke("run_audio_lab", {{"projectId", s.project_id()}}); });
  auto projects = s.invoke("list_projects", nlohmann::json::object());
  EXPECT_TRUE(projects.ok) << projects.json;
  auto a = lab.get();
  ASSERT_TRUE(a.ok) << a.json;
  auto rows = nlohmann::json::parse(a.json);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["passed"], true);
  EXPECT_EQ(rows[1]["audio_file_id"], "02_Fifo.mp3");
  EXPECT_EQ(rows[1]["passed"], false);
  EXPECT_EQ(rows[1]["issues"], nlohmann::json::array({"could not be read: " + refused}));

  auto checklist = s.invoke("get_compliance_checklist", {{"projectId", s.project_id()}});
  ASSERT_TRUE(checklist.ok) << checklist.json;
  bool named = false;
  for (const auto& item : nlohmann::json::parse(checklist.json))
    if (item["label"] == "02_Fifo.mp3") {
      named = true;
      EXPECT_EQ(item["status"], "fail");
      EXPECT_NE(item["detail"].get<std::string>().find(refused), std::string::npos) << item.dump();
    }
  EXPECT_TRUE(named) << checklist.json;

  // The same FIFO as a chapter's recording, and as the master a retail sample is cut from.
  std::string id = s.add_chapter(1, "Fifo", fifo.string());
  auto book = s.invoke("master_project", {{"projectId", s.project_id()}});
  ASSERT_FALSE(book.ok);
  EXPECT_EQ(nlohmann::json::parse(book.json), "Some chapters could not be mastered: Ch. 1 \"Fifo\": " + refused +
                                                  ". Master the book again once this is fixed.");
  {
    std::lock_guard lk(s.state().db_lock);
    ASSERT_TRUE(s.state().db.execute("UPDATE chapters SET audio_master_path=?1, spoken_header='Chapter one.' WHERE id=?2",
                                     {fifo.string(), id}));
  }
  auto sample = s.invoke("create_retail_sample", {{"projectId", s.project_id()}});
  ASSERT_FALSE(sample.ok);
  EXPECT_EQ(nlohmann::json::parse(sample.json), refused);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST(AudioFix, RefusalsTouchNothing) {
  test::Studio s;
  fs::create_directories(s.masters());
  const fs::path file = s.masters() / "01_A.mp3";
  std::ofstream(file) << "not audio";
  // Only MP3s directly inside: renormalising a credit's WAV would put MP3 data under its
  // name; a link would let the fix rewrite the file it points at.
  const fs::path credit = s.masters() / "00_Opening_Credits.wav";
  std::ofstream(credit) << "a credit's recording";
  const fs::path outside = s.dir() / "victim.mp3";
  std::ofstream(outside) << "not in the masters folder";
  fs::create_symlink(outside, s.masters() / "02_Link.mp3");
  fs::create_directories(s.masters() / "old");
  std::ofstream(s.masters() / "old" / "03_C.mp3") << "one level down";
  const std::string refused = std::string("\"") + kFixPathRefused + "\"";
  struct Case {
    std::string path, action, answer;
  } cases[] = {
      {file.string(), "Renormalize", "\"Unknown fix action: Renormalize\""},
      {file.string(), "", "\"Unknown fix action: \""},
      {(s.dir() / "elsewhere.mp3").string(), "reencode", std::string("\"") + kFixPathRefused + "\""},
      {(s.masters() / ".." / "masters" / "01_A.mp3").string(), "reencode", std::string("\"") + kFixPathRefused + "\""},
      {"01_A.mp3", "renormalize", std::string("\"") + kFixPathRefused + "\""},
      {credit.string(), "renormalize", refused},
      {credit.string(), "reencode", refused},
      {(s.masters() / "02_Link.mp3").string(), "renormalize", refused},
      {(s.masters() / "old" / "03_C.mp3").string(), "renormalize", refused},
      {(s.masters() / "01_A.MP3").string(), "renormalize", refused},
      // ffmpeg fails: the file stays, and no half-written sibling is left for the lab to list.
      {file.string(), "renormalize", "\"renormalize failed\""},
      {file.string(), "reencode", "\"ffmpeg master failed\""},
  };
  for (const auto& c : cases) {
    auto a = s.invoke("fix_audio_issues", {{"path", c.path}, {"action", c.action}});
    EXPECT_FALSE(a.ok) << c.action;
    EXPECT_EQ(a.json, c.answer) << c.path << " " << c.action;
  }
  EXPECT_EQ(*read_file(file, 64 << 20), "not audio");
  EXPECT_EQ(*read_file(credit, 64 << 20), "a credit's recording");
  EXPECT_EQ(*read_file(outside, 64 << 20), "not in the masters folder");
  EXPECT_EQ(names_in(s.masters()),
            (std::set<std::string>{"01_A.mp3", "00_Opening_Credits.wav", "02_Link.mp3", "old"}));
  EXPECT_EQ(renormalize_filter(-20.0), "loudnorm=I=-20:TP=-3:LRA=11");
  EXPECT_EQ(renormalize_filter(-19.5), "loudnorm=I=-19.5:TP=-3:LRA=11");
}

// A chapter master too quiet to pass is mastered again in place: the answer passes, only the
// file itself remains, and the chapter that points at it takes the new verdict.
TEST(AudioFix, ReencodeRepairsAFailingMaster) {
  test::Studio s;
  fs::create_directories(s.masters());
  const fs::path file = s.masters() / "03_Intro.mp3";
  test::ToneFile quiet;
  quiet.voice_gain = "-6dB";
  test::tone_file(file, quiet);
  fs::path raw = s.dir() / "raw.wav";
  std::ofstream(raw) << "older recording";
  fs::last_write_time(raw, fs::last_write_time(file) - std::chrono::hours(1));
  std::string id = s.add_chapter(3, "Intro", raw.string());
  {
    std::lock_guard lk(s.state().db_lock);
    ASSERT_TRUE(s.state().db.execute("UPDATE chapters SET audio_master_path=?1, state='qc_fail' WHERE id=?2",
                                     {file.string(), id}));
  }

  auto before = analyze_mp3(file);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->passed);

  auto a = s.invoke("fix_audio_issues", {{"path", file.string()}, {"action", "reencode"}});
  ASSERT_TRUE(a.ok) << a.json;
  auto report = nlohmann::json::parse(a.json);
  EXPECT_EQ(report["path"], file.string());
  EXPECT_EQ(report["audio_file_id"], "");
  EXPECT_EQ(report["passed"], true) << a.json;
  EXPECT_EQ(names_in(s.masters()), std::set<std::string>{"03_Intro.mp3"});
  EXPECT_EQ(s.value("SELECT state FROM chapters WHERE id=?1", {id}), "qc_pass");

  // Renormalising replaces the file in place too (its loudness target gates out the room
  // tone, so the verdict is whatever the check finds).
  const std::string reencoded = *read_file(file, 64 << 20);
  auto b = s.invoke("fix_audio_issues", {{"path", file.string()}, {"action", "renormalize"}});
  ASSERT_TRUE(b.ok) << b.json;
  EXPECT_EQ(nlohmann::json::parse(b.json)["path"], file.string());
  EXPECT_NE(*read_file(file, 64 << 20), reencoded);
  EXPECT_EQ(names_in(s.masters()), std::set<std::string>{"03_Intro.mp3"});
}

// A fix whose result would check worse than the file is not applied: a passing master
// renormalised to a level the check refuses stays byte for byte, the answer says why, and
// no fixed copy is left beside it.
TEST(AudioFix, AFixThatWouldFailKeepsTheOriginal) {
  test::Studio s;
  fs::create_directories(s.masters());
  const fs::path file = s.masters() / "01_Passing.mp3";
  test::tone_file(file, test::ToneFile{});
  ASSERT_TRUE(analyze_mp3(file)->passed);
  const std::string before = *read_file(file, 64 << 20);
  {
    MutexLock lk(s.state().settings_lock);
    s.state().settings.target_rms_db = -30.0;  // under the check's -23 dB floor
  }
  auto a = s.invoke("fix_audio_issues", {{"path", file.string()}, {"action", "renormalize"}});
  ASSERT_FALSE(a.ok);
  const std::string why = nlohmann::json::parse(a.json);
  EXPECT_TRUE(why.starts_with("01_Passing.mp3 was kept as it was: the renormalize fix would have made it fail the "
                              "check (rms="))
      << why;
  EXPECT_TRUE(why.ends_with(", and it passes now.")) << why;
  EXPECT_EQ(*read_file(file, 64 << 20), before);
  EXPECT_EQ(names_in(s.masters()), std::set<std::string>{"01_Passing.mp3"});
}

TEST(AudioFix, ResultReplacesTheOriginalOnlyWhenNoWorse) {
  auto report = [](bool passed, std::vector<std::string> issues) {
    AudioQcReport r;
    r.passed = passed;
    r.issues = std::move(issues);
    return r;
  };
  const auto passing = report(true, {"WARN: duration exceeds 78 minutes (PublishDrive/Libby)"});
  const auto one = report(false, {"rms=-24.70dB, need -23..-18"});
  const auto two = report(false, {"rms=-24.70dB, need -23..-18", "tail room tone=6.20s, ACX allows at most 5.0"});
  struct Case {
    std::optional<AudioQcReport> original;
    AudioQcReport fixed;
    bool replaces;
  } cases[] = {
      {passing, passing, true},      {passing, one, false}, {one, passing, true},
      {two, one, true},              {one, one, true},      {one, two, false},
      {std::nullopt, two, true},  // an original the check cannot read
  };
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(fix_is_no_worse(cases[i].original, cases[i].fixed), cases[i].replaces) << i;
}

}  // namespace lab

}  // namespace
}  // namespace qlm
