// Exports, retail samples and the compliance checklist as the page asks for them: through
// the program's command line, on a book whose chapters and check records are put straight
// into the store.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "audio/audio_fixtures.hpp"
#include "audio/master.hpp"
#include "audio/measure.hpp"
#include "db/sqlite.hpp"
#include "env_guard.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/process.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(LastPackExport, NeverExportedIsNullAndAnUnknownProjectFails) {
  test::TempDir home;
  auto project = test::invoke_ok(home.path(), "create_project", {{"title", "Book"}, {"author", "A"}});
  EXPECT_TRUE(test::invoke_ok(home.path(), "last_pack_export", {{"projectId", project["id"]}}).is_null());
  EXPECT_EQ(test::invoke_refused(home.path(), "last_pack_export", {{"projectId", "no-such-project"}}),
            "Query returned no rows\n");
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Loudest sample of a window; nullopt for digital silence (volumedetect prints -inf).
std::optional<double> window_peak(const fs::path& file, double start, double length) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-ss", plain_decimal(start), "-t",
               plain_decimal(length), "-i", file.string(), "-af", "volumedetect", "-f", "null", "-"};
  spec.merge_stderr = true;
  auto r = run_process(spec);
  EXPECT_TRUE(r && r->success());
  return r ? parse_db_after_tag(r->out, "max_volume:") : std::nullopt;
}

json probe_stream(const fs::path& file) {
  ProcessSpec spec;
  spec.argv = {"ffprobe", "-v", "error", "-show_streams", "-of", "json", file.string()};
  auto r = run_process(spec);
  EXPECT_TRUE(r && r->success());
  return r ? json::parse(r->out)["streams"][0] : json();
}

// Masters made once: a passing one of 7 s, a second passing one with other bytes, one
// with a click (its peak fails the check), and one longer than the retail sample's cut.
class MasterFiles {
 public:
  static const MasterFiles& get() {
    static MasterFiles files;
    return files;
  }
  fs::path good, good2, loud, long_one;

 private:
  MasterFiles() {
    test::ToneFile f;
    good = dir_ / "good.mp3";
    test::tone_file(good, f);
    f.voice = 4.5;
    good2 = dir_ / "good2.mp3";
    test::tone_file(good2, f);
    test::ToneFile click;
    click.click = true;
    loud = dir_ / "loud.mp3";
    test::tone_file(loud, click);
    test::ToneFile lengthy;
    lengthy.voice = 190;
    long_one = dir_ / "long.mp3";
    test::tone_file(long_one, lengthy);
  }
  test::TempDir dir_;
};

class InvokeExport : public ::testing::Test {
 protected:
  json ok(const std::string& name, const json& args = json::object()) { return test::invoke_ok(home_.path(), name, args); }
  std::string refused(const std::string& name, const json& args) { return test::invoke_refused(home_.path(), name, args); }
  fs::path data() { return test::data_dir_for(home_.path()); }
  fs::path masters(const std::string& project) { return data() / "projects" / project / "masters"; }
  db::Connection& db() {
    if (!conn_.raw()) {
      auto c = db::Connection::open((data() / "studio.db").string());
      EXPECT_TRUE(c);
      conn_ = std::move(*c);
      EXPECT_TRUE(conn_.exec_batch("PRAGMA foreign_keys=ON"));
    }
    return conn_;
  }
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    auto r = db().execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  std::string new_project(const std::string& title, const std::string& type = "book") {
    return ok("create_project", {{"title", title}, {"author", "Ida Vale"}, {"projectType", type}})["id"];
  }
  // A chapter with a copy of `master` as its mastered file (none when empty).
  std::string add_chapter(const std::string& project, int n, const std::string& title, const std::string& state,
                          const fs::path& master = {}, const std::string& header = "") {
    std::optional<std::string> path;
    if (!master.empty()) {
      fs::create_directories(masters(project));
      path = (masters(project) / (std::to_string(n) + "_master.mp3")).string();
      fs::copy_file(master, *path, fs::copy_options::overwrite_existing);
    }
    const std::string id = project + "-c" + std::to_string(n);
    exec("INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state, "
         "audio_master_path) VALUES (?1, ?2, ?3, ?4, ?5, 'text', ?6, ?7)",
         {id, project, int64_t{n}, title, header, state, db::opt_text(path)});
    return id;
  }
  json export_packs(const std::string& project, const json& acks) {
    json args = acks;
    args["projectId"] = project;
    return ok("export_packs", args);
  }
  std::string export_refused(const std::string& project, const json& acks) {
    json args = acks;
    args["projectId"] = project;
    return refused("export_packs", args);
  }

  test::TempDir home_;
  db::Connection conn_;
};

TEST_F(InvokeExport, AFailedChapterIsRefusedUntilAcknowledgedThenTheExportValidates) {
  const auto& m = MasterFiles::get();
  const std::string book = new_project("The Lamp: A Story");
  add_chapter(book, 1, "Dawn", "qc_pass", m.good);
  const std::string failing = add_chapter(book, 2, "Storm", "qc_fail", m.loud);
  add_chapter(book, 3, "Calm", "qc_pass", m.good2);
  // What the checks stored about the book.
  exec("INSERT INTO voices (id, name, source, engine, is_stock, created_at, consent_confirmed_at) "
       "VALUES ('v-ida', 'Ida (clone)', 'user-cloned', 'chatterbox', 0, 't', '2026-12-01T09:00:00+00:00')");
  exec("INSERT INTO chapter_qc (chapter_id, project_id, mean_wer, failing_span_count, names_wrong, summary, "
       "asr_engine, tts_engine, voice_id, voice_name, created_at) VALUES (?1, ?2, 0.04, 0, 1, "
       "'1 name wrong in Ch. 2', 'pocketsphinx', 'chatterbox', 'v-ida', 'Ida (clone)', 't')",
       {failing, book});
  exec("INSERT INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, keep_best_wer, "
       "keep_best_take, names_wrong, flags_json, failed_names_json, created_at) VALUES (?1, ?2, 'The Lamp', 2, "
       "'Storm', 0.04, 2, 1, '[\"Name misread\"]', '[\"Mirel\"]', 't')",
       {failing, book});
  exec("INSERT INTO pronunciations (id, project_id, word, ipa_or_respell) "
       "VALUES ('p1', ?1, 'Mirel', 'MEER-el')",
       {book});

  // The policy gate comes before anything about the project, even an unknown one.
  EXPECT_EQ(export_refused("no-such-project", {{"acknowledgeAcxPolicy", false}}),
            "You must acknowledge the ACX AI policy gate before exporting the acx-spec pack.\n");
  EXPECT_EQ(export_refused(book, {{"acknowledgeAcxPolicy", true}, {"acknowledgeQcFailures", nullptr}}),
            "1 chapter(s) failed Audio Lab QC: 2. Storm. Re-master them, or tick \"Export with QC failures\" to "
            "proceed anyway.\n");
  EXPECT_TRUE(fs::is_empty(data() / "exports"));
  EXPECT_FALSE(fs::exists(masters(book) / "Retail_Sample.mp3"));

  auto r = export_packs(book, {{"acknowledgeAcxPolicy", true}, {"acknowledgeQcFailures", true}});
  ASSERT_TRUE(r.is_object());
  const fs::path dir = r["export_dir"].get<std::string>();
  EXPECT_EQ(dir.parent_path(), data() / "exports" / "The_Lamp__A_Story");
  EXPECT_EQ(dir.filename().string().size(), std::string("20261217_140307").size());
  EXPECT_EQ(r["packs"], json({"google-play", "kobo", "direct"}));
  EXPECT_EQ(r["names_miss"], "Ch. 2 Storm: keep-best WER 4.00%; failed names: Mirel. Names bar is not claimed passed.");

  // The sample was made for the export and travels in every pack.
  EXPECT_TRUE(fs::is_regular_file(masters(book) / "Retail_Sample.mp3"));
  EXPECT_EQ(slurp(dir / "kobo" / "04_Retail_Sample.mp3"), slurp(masters(book) / "Retail_Sample.mp3"));
  EXPECT_EQ(slurp(dir / "kobo" / "02_The_Lamp__A_Story_Storm.mp3"), slurp(m.loud));

  ProcessSpec check;
  check.argv = {"python3", std::string(QLM_SOURCE_DIR) + "/tools/check_export.py", dir.string(), "--masters",
                masters(book).string()};
  auto checked = run_process(check);
  ASSERT_TRUE(checked);
  EXPECT_EQ(checked->exit_code, 0) << checked->out << checked->err;

  auto prov = json::parse(slurp(dir / "PROVENANCE.json"));
  EXPECT_EQ(prov["engine"], "chatterbox");
  EXPECT_EQ(prov["voices"], json::parse(R"x([{"voice_id":"v-ida","voice_name":"Ida (clone)","engine":"chatterbox",
                                              "consent_confirmed_at":"2026-12-01T09:00:00+00:00"}])x"));
  EXPECT_EQ(prov["lexicon"], json::parse(R"([{"word":"Mirel","spoken_as":"MEER-el","source":"project"}])"));
  // Three chapter masters and the sample, judged as the checklist judges them.
  EXPECT_EQ(prov["qc_summary"]["files_analyzed"], 4);
  EXPECT_EQ(ok("get_compliance_checklist", {{"projectId", book}})[2]["detail"],
            "4 files analyzed; " + std::to_string(prov["qc_summary"]["files_passed"].get<int>()) + " passed");
  EXPECT_EQ(prov["wer_summary"]["chapters_scored"], 1);
  EXPECT_EQ(prov["flags"], json({"Name misread"}));
  EXPECT_EQ(prov["checks"]["notes"],
            json({"Wide-distribution pack. Standard ACX requires human narration; this is not an ACX or Audible "
                  "listing.",
                  "1 lexicon name(s) were not heard. The product names bar is not claimed passed."}));

  // The project points at the new folder, and the last export reads it back.
  auto project = ok("get_project", {{"projectId", book}});
  EXPECT_EQ(project["status"], "exported");
  EXPECT_EQ(project["output_dir"], dir.string());
  auto last = ok("last_pack_export", {{"projectId", book}});
  EXPECT_EQ(last["export_dir"], dir.string());
  EXPECT_EQ(last["packs"], json({"direct", "google-play", "kobo"}));
  // The stores left out are read back as the export answered them (NOT_INCLUDED.txt).
  ASSERT_TRUE(r["not_included"].is_array());
  EXPECT_FALSE(r["not_included"].empty());
  EXPECT_EQ(last["not_included"], r["not_included"]);

  // A second export at once gets a folder of its own; the existing sample is reused.
  const auto sample_before = fs::last_write_time(masters(book) / "Retail_Sample.mp3");
  auto again = export_packs(book, {{"acknowledgeAcxPolicy", true}, {"acknowledgeQcFailures", true}});
  EXPECT_NE(again["export_dir"], r["export_dir"]);
  EXPECT_TRUE(fs::is_regular_file(dir / "EVIDENCE.txt"));
  EXPECT_EQ(fs::last_write_time(masters(book) / "Retail_Sample.mp3"), sample_before);
}

// `quillmere invoke NAME ARGS` of this test's home, started and left running.
ChildProcess start_invoke(const fs::path& home, const std::string& name, const json& args) {
  ChildSpec spec;
  spec.argv = {QLM_BINARY, "invoke", name, args.dump()};
  spec.env_set = {
      {"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}, {"QLM_CREDENTIAL_STORE", "memory"}};
  spec.out = ChildStream::pipe();
  spec.err = ChildStream::null();
  auto child = ChildProcess::start(spec);
  EXPECT_TRUE(child) << child.error().what();
  return std::move(*child);
}

// Incompressible bytes, so that archiving them takes a while.
fs::path noise_file(const fs::path& path, size_t bytes) {
  std::mt19937_64 random(bytes);
  std::string data(bytes, '\0');
  for (size_t i = 0; i + 8 <= bytes; i += 8) {
    const uint64_t v = random();
    std::memcpy(data.data() + i, &v, 8);
  }
  EXPECT_TRUE(write_file(path, data));
  return path;
}

TEST_F(InvokeExport, AnExportKilledWhileArchivingLeavesNothingOnceTheStudioStartsAgain) {
  const std::string book = new_project("Killed");
  test::TempDir sources;
  for (int n = 1; n <= 2; ++n)
    add_chapter(book, n, "Part " + std::to_string(n), "qc_pass",
                noise_file(sources / ("m" + std::to_string(n) + ".mp3"), size_t{24} << 20));
  const fs::path folder = data() / "exports" / "Killed";
  ChildProcess child = start_invoke(home_.path(), "export_packs",
                                    {{"projectId", book}, {"acknowledgeAcxPolicy", true}});

  // Wait for the archive's working file inside the export's staging folder, then kill.
  auto archiving = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      for (const auto& f : fs::directory_iterator(e.path(), ec))
        if (f.path().filename().string().starts_with(".wide-distribution.zip.")) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!archiving() && !child.try_wait() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_TRUE(archiving()) << "the export never reached its archive";
  child.kill();

  // Only the hidden staging folder is there: nothing under an export's name.
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".") && left[0].ends_with(".part")) << left[0];
  EXPECT_EQ(ok("last_pack_export", {{"projectId", book}}), nullptr);
  // The next start sweeps it away.
  ok("list_projects");
  EXPECT_TRUE(fs::is_empty(folder));
}

TEST_F(InvokeExport, ExportsAndBundlesAtOnceEachGetTheirOwnCompleteFolderAndArchive) {
  const auto& m = MasterFiles::get();
  const std::string book = new_project("Together");
  add_chapter(book, 1, "One", "qc_pass", m.good);
  add_chapter(book, 2, "Two", "qc_pass", m.good2);
  std::vector<ChildProcess> exports, bundles;
  for (int i = 0; i < 3; ++i)
    exports.push_back(
        start_invoke(home_.path(), "export_packs", {{"projectId", book}, {"acknowledgeAcxPolicy", true}}));
  for (int i = 0; i < 3; ++i) bundles.push_back(start_invoke(home_.path(), "export_diagnostics", json::object()));
  auto answer = [](ChildProcess& c) {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(c.out().get(), buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(c.wait().exit_code, 0) << out;
    return json::parse(out, nullptr, false);
  };
  std::set<std::string> folders, archives;
  for (auto& c : exports) {
    json r = answer(c);
    ASSERT_TRUE(r.is_object()) << r.dump();
    folders.insert(r["export_dir"].get<std::string>());
    archives.insert(r["wide_zip"].get<std::string>());
    ProcessSpec check;
    check.argv = {"python3", std::string(QLM_SOURCE_DIR) + "/tools/check_export.py", r["export_dir"], "--masters",
                  masters(book).string()};
    auto checked = run_process(check);
    ASSERT_TRUE(checked);
    EXPECT_EQ(checked->exit_code, 0) << checked->out << checked->err;
  }
  for (auto& c : bundles) {
    json r = answer(c);
    ASSERT_TRUE(r.is_string()) << r.dump();
    archives.insert(r.get<std::string>());
  }
  EXPECT_EQ(folders.size(), 3u);
  EXPECT_EQ(archives.size(), 6u);
  for (const auto& zip : archives) {
    ProcessSpec test_zip;
    test_zip.argv = {"unzip", "-tq", zip};
    auto tested = run_process(test_zip);
    ASSERT_TRUE(tested);
    EXPECT_EQ(tested->exit_code, 0) << zip << tested->out;
  }
}

TEST_F(InvokeExport, APartialBookIsRefusedUntilAcknowledgedAndSaysSoInItsFlags) {
  const auto& m = MasterFiles::get();
  const std::string empty = new_project("");
  EXPECT_EQ(export_refused(empty, {{"acknowledgeAcxPolicy", true}}), "No mastered chapters to export\n");

  const std::string book = new_project("");
  add_chapter(book, 1, "One", "qc_pass", m.good);
  add_chapter(book, 2, "Two", "generated");
  add_chapter(book, 3, "Three", "qc_pass", m.good2);
  add_chapter(book, 4, "Four", "split");
  EXPECT_EQ(export_refused(book, {{"acknowledgeAcxPolicy", true}}),
            "2 of 4 chapter(s) are not mastered yet and would be left out: 2. Two; 4. Four. Master them, or tick "
            "\"Export a partial book\" to proceed anyway.\n");
  auto r = export_packs(book, {{"acknowledgeAcxPolicy", true}, {"acknowledgePartialBook", true}});
  ASSERT_TRUE(r.is_object());
  // An empty title puts the time-stamped folder straight under the output folder.
  const fs::path dir = r["export_dir"].get<std::string>();
  EXPECT_EQ(dir.parent_path(), data() / "exports");
  auto prov = json::parse(slurp(dir / "PROVENANCE.json"));
  EXPECT_EQ(prov["flags"].back(), "PARTIAL BOOK: 2 of 4 chapter(s) not included: 2. Two; 4. Four");
  EXPECT_EQ(json::parse(slurp(dir / "kobo" / "MANIFEST.json"))["chapter_count"], 2);
}

TEST_F(InvokeExport, ArgumentsOfTheWrongKindNeverReachTheExport) {
  const std::string book = new_project("Book");
  // A missing or mistyped required flag never reaches the body.
  EXPECT_NE(refused("export_packs", {{"projectId", book}}).find("acknowledgeAcxPolicy"), std::string::npos);
  EXPECT_NE(refused("export_packs", {{"projectId", book}, {"acknowledgeAcxPolicy", true},
                                     {"acknowledgePartialBook", "yes"}})
                .find("acknowledgePartialBook"),
            std::string::npos);
}

TEST_F(InvokeExport, TheRetailSampleIsCutFromTheFirstMasterWithSilenceAround) {
  const auto& m = MasterFiles::get();
  const double master_length = probe_duration(m.good).value();
  struct Case {
    const char* what;
    std::string header;
    fs::path master;
    double expected;  // seconds
  } cases[] = {
      {"no spoken header: from 0.8 s", "", m.good, 1.0 + (master_length - 0.8) + 1.5},
      // A header without a pause after it is kept rather than cut into.
      {"a spoken header with no pause after it: from 0.8 s", "Chapter One.", m.good,
       1.0 + (master_length - 0.8) + 1.5},
      {"a long chapter is cut at 180 s", "", m.long_one, 1.0 + 180.0 + 1.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string book = new_project("Sampled");
    EXPECT_EQ(refused("create_retail_sample", {{"projectId", book}}), "Master at least one chapter first\n");
    add_chapter(book, 1, "Unmastered", "generated");
    add_chapter(book, 2, "First mastered", "qc_pass", c.master, c.header);
    add_chapter(book, 3, "Later", "qc_pass", m.loud);
    const fs::path sample = ok("create_retail_sample", {{"projectId", book}}).get<std::string>();
    EXPECT_EQ(sample, masters(book) / "Retail_Sample.mp3");
    EXPECT_NEAR(probe_duration(sample).value(), c.expected, 0.15);
    auto stream = probe_stream(sample);
    EXPECT_EQ(stream["codec_name"], "mp3");
    EXPECT_EQ(stream["sample_rate"], "44100");
    EXPECT_EQ(stream["channels"], 1);
    EXPECT_EQ(stream["bit_rate"], "192000");
    // Silence before and after; the chapter's own level in between, not changed.
    EXPECT_LT(window_peak(sample, 0.0, 0.9).value_or(-200), -60);
    EXPECT_LT(window_peak(sample, c.expected - 1.4, 1.3).value_or(-200), -60);
    auto sample_level = measure_segment_levels(sample, 2.5, 2.0);
    auto master_level = measure_segment_levels(c.master, 2.5 - 1.0 + 0.8, 2.0);
    ASSERT_TRUE(sample_level && master_level);
    EXPECT_NEAR(*sample_level, *master_level, 0.5);
  }
}

// A narrated chapter's sample skips its spoken header: it opens, after its second of
// lead-in, on the pause that follows the header (flite's own pause inside the header, under
// 0.3 s, is not taken), so no word is cut.
TEST_F(InvokeExport, TheRetailSampleOpensOnThePauseAfterTheHeader) {
  test::TempDir t;
  const std::string header = "Chapter one. The Lighthouse.";
  const std::string body = "The lighthouse keeper climbed the stairs before dawn. The lamp was cold, and the sea "
                           "was grey. He wound the clock and waited for the light.";
  test::flite_narration(t / "narration.wav", header + "\n\n" + body);
  ASSERT_TRUE(master_to_mp3(t / "narration.wav", t / "narrated.mp3", MasteringSettings{"mono", -20.0, -3.0}));
  const std::string book = new_project("Narrated");
  add_chapter(book, 1, "The Lighthouse", "qc_pass", t / "narrated.mp3", header);
  const fs::path sample = ok("create_retail_sample", {{"projectId", book}}).get<std::string>();
  // The lead-in and the first 0.3 s after it are silence (room tone under -50 dB); the voice
  // follows within the pause's length.
  EXPECT_LT(window_peak(sample, 0.0, 1.3).value_or(0), -50);
  EXPECT_GT(window_peak(sample, 1.3, 1.0).value_or(-200), -20);
  // The header is not in the sample: it is shorter than the master by more than the header.
  const double master_length = probe_duration(t / "narrated.mp3").value();
  EXPECT_LT(probe_duration(sample).value(), 1.0 + master_length - 2.0 + 1.5);
}

TEST_F(InvokeExport, AFailedSampleEncodeLeavesNoSampleToShip) {
  const auto& m = MasterFiles::get();
  const std::string book = new_project("Book");
  add_chapter(book, 1, "One", "qc_pass", m.good);
  // An encoder that writes part of its output and then fails, as a full disk or a damaged
  // master mid-way would.
  test::TempDir tools;
  const fs::path fake = tools / "ffmpeg";
  std::ofstream(fake) << "#!/bin/sh\nfor last; do :; done\nprintf 'ID3partial' > \"$last\"\nexit 1\n";
  fs::permissions(fake, fs::perms::owner_all);
  {
    test::EnvGuard ffmpeg("QLM_FFMPEG");
    ffmpeg.set(fake.string());
    EXPECT_EQ(refused("create_retail_sample", {{"projectId", book}}), "retail sample encode failed\n");
  }
  EXPECT_FALSE(fs::exists(masters(book) / "Retail_Sample.mp3"));
  for (const auto& e : fs::directory_iterator(masters(book)))
    EXPECT_EQ(e.path().filename(), "1_master.mp3") << "left behind: " << e.path();
}

TEST_F(InvokeExport, TheChecklistListsPolicyDisclosureLabAndEveryMaster) {
  const auto& m = MasterFiles::get();
  const std::string disclosure =
      "Set the narrator to \"Synthesized voice\" on Google Play and Kobo, and tell listeners: This audiobook is "
      "narrated by a digital voice.";

  // A show without masters: no ACX item, the disclosure in podcast words, the lab still waiting.
  const std::string show = new_project("Show", "show");
  const std::string show_disclosure =
      "Say in the first line of the show description (the podcast disclosure line in Settings) that the "
      "narration is synthetic, and tell listeners: This podcast is narrated by a digital voice.";
  EXPECT_EQ(ok("get_compliance_checklist", {{"projectId", show}}),
            json::parse(R"([{"id":"policy-disclosure","category":"Policy","label":"Digital-voice disclosure",
                            "status":"required","detail":)" + json(show_disclosure).dump() + R"(},
                           {"id":"tech-lab","category":"Technical","label":"Local Audio Lab","status":"pending",
                            "detail":"0 files analyzed; 0 passed"}])"));

  const std::string book = new_project("Book");
  fs::create_directories(masters(book));
  fs::copy_file(m.good, masters(book) / "01_A.mp3");
  fs::copy_file(m.loud, masters(book) / "02_B.mp3");
  fs::copy_file(m.good2, masters(book) / "03_C.mp3");
  auto items = ok("get_compliance_checklist", {{"projectId", book}});
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0]["id"], "policy-acx");
  EXPECT_EQ(items[0]["status"], "blocked");
  EXPECT_EQ(items[2], json::parse(R"({"id":"tech-lab","category":"Technical","label":"Local Audio Lab",
                                     "status":"fail","detail":"3 files analyzed; 2 passed"})"));
  EXPECT_EQ(items[3]["id"], "file-0");
  EXPECT_EQ(items[3]["label"], "01_A.mp3");
  EXPECT_EQ(items[3]["status"], "pass");
  EXPECT_TRUE(std::regex_match(items[3]["detail"].get<std::string>(),
                               std::regex("RMS -[0-9]+\\.[0-9] dB, peak -[0-9]+\\.[0-9] dB, 44100 Hz, 192 kbps")))
      << items[3]["detail"];
  EXPECT_EQ(items[4]["label"], "02_B.mp3");
  EXPECT_EQ(items[4]["status"], "fail");
  EXPECT_NE(items[4]["detail"].get<std::string>().find("peak="), std::string::npos) << items[4]["detail"];
  EXPECT_EQ(items[5]["id"], "file-2");

  // A master the check cannot read fails in its own row; the others keep theirs.
  std::ofstream(masters(book) / "00_Broken.mp3") << "not audio";
  items = ok("get_compliance_checklist", {{"projectId", book}});
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[2]["status"], "fail");
  EXPECT_EQ(items[2]["detail"], "4 files analyzed; 2 passed");
  EXPECT_EQ(items[3], json::parse(R"({"id":"file-0","category":"File","label":"00_Broken.mp3","status":"fail",
                                     "detail":"Could not be analyzed: ffprobe failed"})"));
  EXPECT_EQ(items[4]["label"], "01_A.mp3");
  EXPECT_EQ(items[4]["status"], "pass");

  EXPECT_EQ(refused("get_compliance_checklist", {{"projectId", "no-such-project"}}), "Query returned no rows\n");
}

}  // namespace
}  // namespace qlm
