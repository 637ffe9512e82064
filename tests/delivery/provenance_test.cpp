// The provenance record's JSON form and its reading back, and the names-miss note.
#include "delivery/provenance.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "delivery/evidence.hpp"
#include "delivery/provenance_fixture.hpp"
#include "test_support.hpp"

namespace qlm::delivery {
namespace {

using fixtures::bare;

// An unset mean_wer is written as null, but an unset device leaves no key at all. A reader of the
// file has to cope with both forms.
TEST(ProvenanceJson, WritesMembersInOrderAndReadsBack) {
  Provenance p = bare();
  std::string text = serialize_provenance(p);
  EXPECT_TRUE(text.starts_with("{\n  \"generated_by\": \"Quillmere\",\n"));
  EXPECT_FALSE(text.ends_with("\n"));
  // Quotes and the newline are escaped, while the arrow and é stay as plain UTF-8.
  EXPECT_NE(text.find("\"title\": \"Say \\\"hi\\\"\\n→ é\""), std::string::npos);
  EXPECT_NE(text.find("  \"voices\": [],\n  \"lexicon\": [],"), std::string::npos);
  EXPECT_NE(text.find("\"mean_wer\": null"), std::string::npos);
  EXPECT_EQ(text.find("device"), std::string::npos);
  EXPECT_EQ(serialize_lexicon_used({}), "[]");
  // Zero is a measured score and must not be taken for a missing one, so 0.0 is expected and not
  // null.
  p.wer_summary.mean_wer = 0.0;
  // NaN is a value that is present but has no JSON form: its key stays, with null. Read back, that
  // null becomes an absent WER, so NaN does not survive the round trip. The take of -1 does.
  p.keep_best = {{3, "Storm", std::nan(""), -1, {}, {}}};
  p.lexicon = {{"Mirel", "MEER-el", std::nullopt}};
  text = serialize_provenance(p);
  EXPECT_NE(text.find("\"mean_wer\": 0.0"), std::string::npos);
  // Pins the short exponent, 1e-7 and not 1e-07. The record is serialized separately here; text
  // still holds the version with 0.0, which the checks below and the reading back use.
  p.wer_summary.mean_wer = 1e-7;
  EXPECT_NE(serialize_provenance(p).find("\"mean_wer\": 1e-7,"), std::string::npos);
  EXPECT_NE(text.find("\"keep_best_wer\": null"), std::string::npos);
  EXPECT_NE(text.find("\"keep_best_take\": -1"), std::string::npos);
  auto back = deserialize_provenance(text);
  ASSERT_TRUE(back) << back.error().what();
  EXPECT_EQ(back->title, p.title);
  EXPECT_FALSE(back->keep_best[0].keep_best_wer);
  EXPECT_EQ(back->keep_best[0].keep_best_take, -1);
}

// The three documents' text for a record with every part filled, byte for byte.
TEST(ProvenanceJson, AFilledRecordsTexts) {
  Provenance p = bare();
  p.author = "A. Author";
  p.engine = "flite";
  p.device = "cpu";
  p.model_hash = "abc123";
  // The second voice has no consent time, so its key is left out of the expected text.
  p.voices = {{"v1", "Una", "chatterbox", "2026-01-01T00:00:00+00:00"}, {"v2", "Bo", "flite", std::nullopt}};
  p.spoken_by = {{"01.mp3", "flite", "Bo"}, {"credits.mp3", "unknown", ""}};
  p.lexicon = {{"Mirel", "MEER-el", "studio"}, {"Ash", "ASH", std::nullopt}};
  p.qc_summary = {3, 2, {"01.mp3: too quiet"}};
  // The names count is 2^64 - 1, the largest unsigned 64-bit value. It has to be written as an
  // integer, since a double would round it up to 2^64 and change the digits.
  p.wer_summary = {2, 0.0412, 1, 18446744073709551615ull, "pocketsphinx", std::nullopt, {"Ch. 1 ok", "Ch. 2 names"}};
  // Three forms of an optional number: present, absent (the key is dropped) and infinite (the key
  // stays, with null).
  p.keep_best = {{1, "Dawn", 0.5, 3, {"pace"}, {"Ash"}},
                 {2, "", std::nullopt, std::nullopt, {}, {}},
                 {3, "Storm", INFINITY, -1, {}, {}}};
  p.flags = {"names"};
  // Set by position, and at odds with the rest of the record: the lexicon has rows but
  // lexicon_used is false. The writer must copy the checks as they stand, not work them out again.
  p.checks = {true, true, false, true, false, true, false, true, {"Not verified: consent."}};
  EXPECT_EQ(serialize_provenance(p), R"({
  "generated_by": "Quillmere",
  "generated_at": "2026-12-17T10:00:00+00:00",
  "title": "Say \"hi\"\n→ é",
  "author": "A. Author",
  "engine": "flite",
  "device": "cpu",
  "model_hash": "abc123",
  "voices": [
    {
      "voice_id": "v1",
      "voice_name": "Una",
      "engine": "chatterbox",
      "consent_confirmed_at": "2026-01-01T00:00:00+00:00"
    },
    {
      "voice_id": "v2",
      "voice_name": "Bo",
      "engine": "flite"
    }
  ],
  "spoken_by": [
    {
      "file": "01.mp3",
      "engine": "flite",
      "voice": "Bo"
    },
    {
      "file": "credits.mp3",
      "engine": "unknown",
      "voice": ""
    }
  ],
  "lexicon": [
    {
      "word": "Mirel",
      "spoken_as": "MEER-el",
      "source": "studio"
    },
    {
      "word": "Ash",
      "spoken_as": "ASH"
    }
  ],
  "qc_summary": {
    "files_analyzed": 3,
    "files_passed": 2,
    "issues": [
      "01.mp3: too quiet"
    ]
  },
  "wer_summary": {
    "chapters_scored": 2,
    "mean_wer": 0.0412,
    "failing_spans": 1,
    "names_wrong": 18446744073709551615,
    "asr_engine": "pocketsphinx",
    "asr_error": null,
    "chapter_summaries": [
      "Ch. 1 ok",
      "Ch. 2 names"
    ]
  },
  "keep_best": [
    {
      "chapter_number": 1,
      "chapter_title": "Dawn",
      "keep_best_wer": 0.5,
      "keep_best_take": 3,
      "flags": [
        "pace"
      ],
      "failed_names": [
        "Ash"
      ]
    },
    {
      "chapter_number": 2,
      "chapter_title": "",
      "flags": [],
      "failed_names": []
    },
    {
      "chapter_number": 3,
      "chapter_title": "Storm",
      "keep_best_wer": null,
      "keep_best_take": -1,
      "flags": [],
      "failed_names": []
    }
  ],
  "flags": [
    "names"
  ],
  "checks": {
    "audio_lab": true,
    "manuscript_wer": true,
    "lexicon_used": false,
    "keep_best": true,
    "consent": false,
    "acx_listing_claimed": true,
    "audible_listing_claimed": false,
    "names_bar_claimed_passed": true,
    "notes": [
      "Not verified: consent."
    ]
  }
})");
  // The same entries as in the record, but as a document of their own, so the indentation starts
  // from zero.
  EXPECT_EQ(serialize_lexicon_used(p.lexicon), R"([
  {
    "word": "Mirel",
    "spoken_as": "MEER-el",
    "source": "studio"
  },
  {
    "word": "Ash",
    "spoken_as": "ASH"
  }
])");
  // Each claim is false until something sets it, and an empty list stays on one line.
  EXPECT_EQ(serialize_checks_performed(ChecksPerformed{}), R"({
  "audio_lab": false,
  "manuscript_wer": false,
  "lexicon_used": false,
  "keep_best": false,
  "consent": false,
  "acx_listing_claimed": false,
  "audible_listing_claimed": false,
  "names_bar_claimed_passed": false,
  "notes": []
})");
}

TEST(ProvenanceJson, ReaderAcceptsAndRejectsAsTheFormatSays) {
  // Has no outer braces, so each case can add members before closing the object. It leaves out
  // lexicon, keep_best, flags and checks, and the first case shows that the reader accepts this.
  const std::string base = R"("generated_by":"Q","generated_at":"t","title":"T","author":"A","engine":"e","voices":[],
    "qc_summary":{"files_analyzed":1,"files_passed":1,"issues":[]},
    "wer_summary":{"chapters_scored":0,"failing_spans":0,"names_wrong":0,"chapter_summaries":[]})";
  // Unknown members are skipped, but a repeated member or text after the object is refused. A null
  // take counts as absent, whereas a null list is an error. Chapter numbers must be written as
  // integers that fit 32 signed bits: 3.0 fails for its form, and 2147483648 is one above the
  // largest. The case without qc_summary and wer_summary shows that required members are enforced.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"{" + base + "}", true},
      {"{" + base + R"(,"extra":{"x":[1,2]}})", true},
      {"{" + base + R"(,"title":"again"})", false},
      {"{" + base + "} x", false},
      {"{" + base + R"(,"keep_best":[{"chapter_number":3,"chapter_title":"S","keep_best_take":null}]})", true},
      {"{" + base + R"(,"keep_best":[{"chapter_number":3.0,"chapter_title":"S"}]})", false},
      {"{" + base + R"(,"keep_best":[{"chapter_number":2147483648,"chapter_title":"S"}]})", false},
      {"{" + base + R"(,"flags":null})", false},
      {R"({"generated_by":"Q","generated_at":"t","title":"T","author":"A","engine":"e","voices":[]})", false},
      {"   ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(deserialize_provenance(c.text).has_value(), c.ok) << c.text;
}

TEST(NamesMissNote, ComesFromKeepBestRecordsElseTheCount) {
  Provenance p = bare();
  EXPECT_FALSE(evidence_lines(p));
  // With no keep-best records to name chapters, the bare count is all the note can give.
  p.wer_summary.names_wrong = 2;
  EXPECT_EQ(evidence_lines(p), "2 lexicon name(s) were not heard. Names bar is not claimed passed.");
  // Chapter 3 is picked for its flag and chapter 5 for its failed names; either will do. Chapter 4
  // has only a pace flag and is passed over. The WER turns into a percentage, 0.0412 to 4.12%, and
  // the empty title leaves a space before the colon. These entries replace the count sentence,
  // though names_wrong is still 2.
  p.keep_best = {{3, "", std::nullopt, std::nullopt, {"NAMES WRONG"}, {}},
                 {4, "Quiet", 0.1, 1, {"pace"}, {}},
                 {5, "Storm", 0.0412, 2, {}, {"Ardent", "Mirel"}}};
  EXPECT_EQ(evidence_lines(p),
            "Ch. 3 : keep-best WER n/a. Ch. 5 Storm: keep-best WER 4.12%; failed names: Ardent, Mirel. Names bar is not "
            "claimed passed.");
}

TEST(NamesMissNote, ReadBackFallsToChecksJson) {
  test::TempDir dir;
  // A title that is a number makes the record unreadable, which sends the reader on to
  // CHECKS.json. The unnamed stream closes at the end of the statement, so the text is on disk
  // before it is read.
  std::ofstream(dir / "PROVENANCE.json") << "{\"title\":1}";
  ChecksPerformed c;
  // The note "fine" is dropped and the other two are joined by a space. The first is kept although
  // "names" occurs in it only inside "surnames".
  c.notes = {"surnames were read wrong", "fine", "2 lexicon names not heard"};
  std::ofstream(dir / "CHECKS.json") << serialize_checks_performed(c);
  EXPECT_EQ(read_pack_provenance(dir.path()), "surnames were read wrong 2 lexicon names not heard");
  // Overwrites the file with one that lacks most of the members the writer puts out. No note comes
  // back, even though the one in it speaks of wrong names.
  std::ofstream(dir / "CHECKS.json") << R"({"audio_lab":true,"notes":["names wrong"]})";
  EXPECT_FALSE(read_pack_provenance(dir.path()));
}

}  // namespace
}  // namespace qlm::delivery
