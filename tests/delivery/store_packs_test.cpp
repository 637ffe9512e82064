// Export folders written from three mastered chapters and a provenance record built here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "audio/audio_fixtures.hpp"
#include "delivery/evidence.hpp"
#include "delivery/store_packs.hpp"
#include "delivery/store_rules.hpp"
#include "test_support.hpp"
#include "util/process.hpp"

namespace qlm::delivery {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ProcessOutput run(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  auto r = run_process(spec);
  EXPECT_TRUE(r.has_value());
  return r ? *r : ProcessOutput{};
}

std::string validator() { return std::string(QLM_SOURCE_DIR) + "/tools/check_export.py"; }

Provenance sample_provenance() {
  Provenance p;
  p.generated_at = "2026-12-17T10:00:00+00:00";
  p.title = "The Lamp";
  p.author = "Ida Vale";
  p.engine = "chatterbox";
  p.voices = {{"v-1", "Ida (clone)", "chatterbox", "2026-12-01T09:00:00+00:00"}};
  p.lexicon = {{"Mirel", "MEER-el", "project"}};
  p.qc_summary = {3, 3, {}};
  p.wer_summary.chapters_scored = 3;
  p.wer_summary.mean_wer = 0.05;
  p.wer_summary.names_wrong = 1;
  p.wer_summary.asr_error = "audio file is missing: /home/alice/Books/lamp/ch2.wav";
  p.keep_best = {{3, "Storm", 0.0412, 2, {"Name misread"}, {"Ardent", "Mirel"}}};
  p.checks.audio_lab = true;
  p.checks.notes = {"Wide distribution only."};
  return p;
}

// Three short mastered chapters, opening credits and a retail sample, made once.
class ExportFolder : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    masters_ = new test::TempDir();
    test::ToneFile f;
    f.head = 0.5;
    f.voice = 1.0;
    f.tail = 1.0;
    for (const char* n : {"ch1.mp3", "ch2.mp3", "ch3.mp3", "open.mp3", "sample.mp3"}) {
      f.voice += 0.25;  // different bytes per file, so a swapped copy shows
      test::tone_file(*masters_ / n, f);
    }
  }
  static void TearDownTestSuite() { delete masters_; }

  PackInput input(bool human) const {
    PackInput in;
    in.provenance = sample_provenance();
    in.title = "The Lamp";
    in.author = "Ida Vale";
    in.chapter_files = {{"Chapter 1: The Start!", (*masters_ / "ch1.mp3").string()},
                        {"Two", (*masters_ / "ch2.mp3").string()},
                        {"?!", (*masters_ / "ch3.mp3").string()}};
    in.opening_credits = (*masters_ / "open.mp3").string();
    in.closing_credits = (*masters_ / "missing-closing.mp3").string();
    in.retail_sample = (*masters_ / "sample.mp3").string();
    in.human_narration = human;
    return in;
  }

  diagnostics::Redaction rules() const {
    diagnostics::Redaction r;
    r.homes = {"/home/alice"};
    return r;
  }

  static test::TempDir* masters_;
  test::TempDir out_;
};
test::TempDir* ExportFolder::masters_ = nullptr;

TEST_F(ExportFolder, AiNarrationWritesThreePacksNotesEvidenceAndAZipThatChecks) {
  fs::path root = out_ / "export-1";
  auto r = write_store_packs(root, input(false), rules());
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->packs, (std::vector<std::string>{"google-play", "kobo", "direct"}));
  ASSERT_EQ(r->not_included.size(), 4u);
  EXPECT_EQ(r->not_included[0], "No ACX / Audible pack was made, because this book is narrated by an AI voice. " +
                                    find_store_rule("acx")->rule + " Use the Google Play, Kobo or direct-sale pack instead.");
  EXPECT_EQ(r->names_miss, "Ch. 3 Storm: keep-best WER 4.12%; failed names: Ardent, Mirel. Names bar is not claimed passed.");
  for (const char* absent : {"acx", "inaudio-findaway", "d2d", "apple"}) EXPECT_FALSE(fs::exists(root / absent));

  // Numbering skips the missing closing credits; the sample takes the next number.
  for (const char* name : {"01_The_Lamp_Opening_Credits.mp3", "02_The_Lamp_Chapter_1__The_Start.mp3", "03_The_Lamp_Two.mp3",
                           "04_The_Lamp_.mp3", "05_Retail_Sample.mp3"})
    EXPECT_TRUE(fs::is_regular_file(root / "kobo" / name)) << name;
  EXPECT_EQ(slurp(root / "google-play" / "03_The_Lamp_Two.mp3"), slurp(*masters_ / "ch2.mp3"));
  EXPECT_EQ(slurp(root / "direct" / "01_The_Lamp_Opening_Credits.mp3"), slurp(*masters_ / "open.mp3"));

  EXPECT_EQ(slurp(root / "kobo" / "MANIFEST.json"),
            "{\n  \"acx_ai_policy\": false,\n  \"author\": \"Ida Vale\",\n  \"chapter_count\": 3,\n"
            "  \"generated_by\": \"Quillmere\",\n  \"pack\": \"kobo\",\n  \"title\": \"The Lamp\"\n}");
  EXPECT_EQ(slurp(root / "kobo" / "DISCLOSURE.txt"),
            "AI / digital narration disclosure\n\nTitle: The Lamp\nAuthor: Ida Vale\n\n"
            "In Kobo Writing Life, set the narrator to \"Synthesised voice\" and put\n"
            "the line below at the start of the description.\n\nThis audiobook is narrated by a digital voice.\n");
  std::string not_included = slurp(root / "NOT_INCLUDED.txt");
  EXPECT_TRUE(not_included.starts_with("STORES WITH NO PACK IN THIS EXPORT\n\nNo ACX / Audible pack"));
  EXPECT_TRUE(not_included.ends_with("Use the Google Play, Kobo or direct-sale pack instead.\n"));
  std::string store_rules = slurp(root / "STORE_RULES.txt");
  EXPECT_TRUE(store_rules.starts_with("WHICH STORES TAKE THIS AUDIOBOOK\n================================\n"));
  EXPECT_NE(store_rules.find("Spotify for Authors\n  AI narration: unverified   Human narration: unverified\n"),
            std::string::npos);
  EXPECT_NE(store_rules.find("Selling it yourself (your website, Gumroad, Payhip)\n  AI narration: yes   Human narration: "
                             "yes\n  No store has to approve it. Tell listeners the narration is a digital voice.\n"
                             "  Checked: 2026-10-13\n"),
            std::string::npos);
  EXPECT_TRUE(slurp(root / "README_DISTRIBUTION.txt").starts_with(acx_ai_policy_text()));

  // Evidence: the same PROVENANCE.json everywhere, and no user folder in any of it.
  for (const fs::path& dir : {root, root / "google-play", root / "direct"}) {
    EXPECT_EQ(slurp(dir / "PROVENANCE.json"), slurp(root / "PROVENANCE.json"));
    for (const char* f : {"PROVENANCE.json", "EVIDENCE.txt", "LEXICON.json", "CHECKS.json"}) {
      std::string text = slurp(dir / f);
      EXPECT_FALSE(text.empty()) << f;
      EXPECT_EQ(text.find("/home/alice"), std::string::npos) << dir / f;
    }
  }
  EXPECT_NE(slurp(root / "EVIDENCE.txt").find("- ASR error (WER not invented): audio file is missing: ~/Books/lamp/ch2.wav\n"),
            std::string::npos);

  ASSERT_EQ(r->wide_zip, (root / "wide-distribution.zip").string());
  auto unzip = run({"unzip", "-t", (root / "wide-distribution.zip").string()});
  EXPECT_EQ(unzip.exit_code, 0) << unzip.out << unzip.err;
  auto listing = run({"unzip", "-Z1", (root / "wide-distribution.zip").string()});
  EXPECT_EQ(listing.out,
            "01_The_Lamp_Opening_Credits.mp3\n02_The_Lamp_Chapter_1__The_Start.mp3\n03_The_Lamp_Two.mp3\n04_The_Lamp_.mp3\n"
            "05_Retail_Sample.mp3\nCHECKS.json\nDISCLOSURE.txt\nEVIDENCE.txt\nLEXICON.json\nMANIFEST.json\nPROVENANCE.json\n");
  for (const auto& e : fs::directory_iterator(root))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "working file left: " << e.path();

  auto check = run({"python3", validator(), root.string(), "--masters", masters_->path().string()});
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;

  // The answer rebuilt later from disk: packs in byte order, the same stores left out, the same note.
  auto json = serialize_export_result(*r);
  EXPECT_EQ(json_dump(json).substr(0, 14), "{\"export_dir\":");
  auto later = last_export_in(root.string());
  ASSERT_TRUE(later);
  EXPECT_EQ(later->packs, (std::vector<std::string>{"direct", "google-play", "kobo"}));
  EXPECT_EQ(later->wide_zip, r->wide_zip);
  EXPECT_EQ(later->evidence_path, r->evidence_path);
  EXPECT_EQ(later->names_miss, r->names_miss);
  EXPECT_EQ(later->not_included, r->not_included);
  EXPECT_EQ(json_dump(serialize_export_result(*last_export_in(root.string()))), json_dump(serialize_export_result(*later)));

  // Without the zip (or the evidence file) the folder no longer counts as an export.
  fs::remove(root / "wide-distribution.zip");
  EXPECT_FALSE(last_export_in(root.string()));
}

TEST_F(ExportFolder, HumanNarrationWritesAllSevenPacksWithoutDisclosures) {
  fs::path root = out_ / "export-h";
  auto r = write_store_packs(root, input(true), rules());
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->packs.size(), 7u);
  EXPECT_TRUE(r->not_included.empty());
  EXPECT_FALSE(fs::exists(root / "NOT_INCLUDED.txt"));
  EXPECT_FALSE(fs::exists(root / "kobo" / "DISCLOSURE.txt"));
  EXPECT_EQ(slurp(root / "acx" / "ACX_AI_POLICY.txt"), acx_ai_policy_text());
  EXPECT_NE(slurp(root / "acx" / "MANIFEST.json").find("\"acx_ai_policy\": true"), std::string::npos);
  EXPECT_EQ(slurp(root / "README_DISTRIBUTION.txt").size(), 192u);
  auto check = run({"python3", validator(), root.string(), "--masters", masters_->path().string()});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  EXPECT_EQ(last_export_in(root.string())->packs,
            (std::vector<std::string>{"acx", "apple", "d2d", "direct", "google-play", "inaudio-findaway", "kobo"}));
}

TEST_F(ExportFolder, AFailedExportLeavesNothingBesideItsName) {
  struct Case {
    const char* what;
    std::function<void(PackInput&)> spoil;
    std::string in_error;
  } cases[] = {
      {"a chapter's master is missing",
       [&](PackInput& in) { in.chapter_files[1].path = (masters_->path() / "gone.mp3").string(); },
       (masters_->path() / "gone.mp3").string()},
      {"a chapter cannot be copied (a folder)",
       [&](PackInput& in) { in.chapter_files[0].path = masters_->path().string(); },
       "Could not copy " + masters_->path().string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir out;
    auto in = input(false);
    c.spoil(in);
    auto r = write_store_packs(out / "Book" / "export", in, rules());
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().what().find(c.in_error), std::string::npos) << r.error().what();
    // Neither the export nor its staging folder: the book's folder is empty.
    EXPECT_TRUE(fs::is_empty(out / "Book"));
  }
}

TEST_F(ExportFolder, ExportsOfOneNameNeverShareAFolder) {
  const fs::path root = out_ / "Book" / "20261218_003000";
  auto first = write_store_packs(root, input(false), rules());
  ASSERT_TRUE(first) << first.error().what();
  EXPECT_EQ(first->export_dir, root.string());
  // Several at once, all wishing for the same name.
  std::vector<Result<ExportResult>> results(3, fail("not run"));
  std::vector<std::thread> writers;
  for (auto& r : results) writers.emplace_back([&] { r = write_store_packs(root, input(false), rules()); });
  for (auto& t : writers) t.join();
  std::set<std::string> dirs{first->export_dir};
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().what();
    dirs.insert(r->export_dir);
    EXPECT_EQ(r->wide_zip, r->export_dir + "/wide-distribution.zip");
    EXPECT_EQ(run({"unzip", "-tq", *r->wide_zip}).exit_code, 0) << *r->wide_zip;
    auto check = run({"python3", validator(), r->export_dir, "--masters", masters_->path().string()});
    EXPECT_EQ(check.exit_code, 0) << check.out;
  }
  EXPECT_EQ(dirs,
            (std::set<std::string>{root.string(), root.string() + "_2", root.string() + "_3", root.string() + "_4"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(out_ / "Book"), fs::directory_iterator()), 4);
}

TEST_F(ExportFolder, ControlCharactersInTitlesBecomeSpacesInTheTextFiles) {
  auto in = input(false);
  const std::string nasty = std::string("Lamp\nTOTAL forged\r\0x\x7f\xc2\x85y\xe2\x80\xa8z\t!", 30);
  in.title = nasty;
  in.author = "Ida\nVale";
  in.provenance->title = nasty;
  in.provenance->voices[0].voice_name = "Ida\n- forged voice";
  in.provenance->flags = {"flag\nWHAT WAS CHECKED"};
  const fs::path root = out_ / "export-x";
  auto r = write_store_packs(root, in, rules());
  ASSERT_TRUE(r) << r.error().what();
  struct Case {
    std::string file;
    std::string line;
  } cases[] = {
      {"EVIDENCE.txt", "Title: Lamp TOTAL forged  x  y z !"},
      {"EVIDENCE.txt", "- Ida - forged voice (v-1) engine=chatterbox consent_confirmed_at=2026-12-01T09:00:00+00:00"},
      {"EVIDENCE.txt", "- Flags: flag WHAT WAS CHECKED"},
      {"kobo/EVIDENCE.txt", "Title: Lamp TOTAL forged  x  y z !"},
      {"kobo/DISCLOSURE.txt", "Title: Lamp TOTAL forged  x  y z !"},
      {"kobo/DISCLOSURE.txt", "Author: Ida Vale"},
  };
  for (const auto& c : cases) {
    const std::string text = slurp(root / c.file);
    EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << c.file << ": " << c.line << "\n" << text;
  }
  for (const char* file : {"EVIDENCE.txt", "kobo/DISCLOSURE.txt", "README_DISTRIBUTION.txt", "NOT_INCLUDED.txt"}) {
    const std::string text = slurp(root / file);
    for (char c : text) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << file;
    EXPECT_EQ(text.find("\nTOTAL"), std::string::npos) << file;
  }
}

TEST_F(ExportFolder, WithoutProvenanceOnlyTheFixedEvidenceIsWritten) {
  auto in = input(false);
  in.provenance.reset();
  fs::path root = out_ / "export-n";
  auto r = write_store_packs(root, in, rules());
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(slurp(root / "EVIDENCE.txt"), kNoProvenanceEvidence);
  EXPECT_EQ(std::string(kNoProvenanceEvidence).size(), 164u);
  EXPECT_FALSE(r->wide_zip);
  EXPECT_FALSE(r->names_miss);
  EXPECT_FALSE(fs::exists(root / "PROVENANCE.json"));
  EXPECT_FALSE(fs::exists(root / "kobo" / "EVIDENCE.txt"));
}

TEST_F(ExportFolder, TheValidatorRefusesATamperedExport) {
  fs::path root = out_ / "export-t";
  ASSERT_TRUE(write_store_packs(root, input(false), rules()));
  std::ofstream(root / "google-play" / "03_The_Lamp_Two.mp3", std::ios::app) << "x";
  std::ofstream(root / "kobo" / "MANIFEST.json") << "{\"pack\": \"kobo\", \"pack\": \"kobo\"}";
  auto check = run({"python3", validator(), root.string(), "--masters", masters_->path().string()});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.out.find("google-play/03_The_Lamp_Two.mp3: differs from every master"), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("wide-distribution.zip: 03_The_Lamp_Two.mp3 differs from the pack"), std::string::npos);
  EXPECT_NE(check.out.find("kobo/MANIFEST.json: not readable JSON"), std::string::npos);
}

TEST(FileSlug, KeepsAsciiLettersAndDigitsOnly) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Chapter 1: The Start!", "Chapter_1__The_Start"},
      {"?!", ""},
      {"../../etc/passwd", "etc_passwd"},
      {"Café", "Caf"},
      {"Café Noir", "Caf__Noir"},
      {"Żółw 日本 x", "w____x"},
      {"A\xff\xfe" "B", "A__B"},
      {"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghij", "abcdefghijabcdefghijabcdefghijabcdefghij"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_slug_full(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qlm::delivery
