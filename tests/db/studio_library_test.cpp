// The studio library's answer to the page, byte for byte.
#include "db/studio_library.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace qlm {
namespace {

// Both texts are compared whole, so member order, the lack of spaces and the choice between null
// and a left-out key are all part of what is checked.
TEST(StudioLibraryJson, AnEmptyLibraryAndAFilledOne) {
  // A default library still writes each list as [] and the note after them. The note is spliced in
  // from kLockInNote without escaping, so this holds only while its text has nothing JSON must
  // escape.
  EXPECT_EQ(json_dump(serialize_studio_library(StudioLibrary{})),
            R"({"lexicon":[],"cast":[],"qc_history":[],"failed_names":[],"consent":[],"lock_in_note":")" +
                std::string(kLockInNote) + "\"}");

  StudioLibrary lib;
  lib.lexicon = {{"l1", "Mirel", "MEER-el", "2026-01-01T00:00:00+00:00"}, {"l2", "Ædan", "AY-dan", "t"}};
  // A voice name given, absent, and given but empty.
  lib.cast = {
      {"c1", "Narrator", "v1", "Una", "t1"}, {"c2", "Ash", "v2", std::nullopt, "t2"}, {"c3", "Bo", "v3", "", "t3"}};
  // Filled by position, so a member added or moved in the row type shifts these values. The first
  // row's keep-best WER of 0.0 must come out as 0.0, since zero is a score. The second row's mean
  // is absent and its keep-best WER is NaN, which JSON cannot hold; both come out as null.
  lib.qc_history = {{"p1",
                     "Book \"One\"",
                     "ch1",
                     3,
                     "Storm",
                     0.125,
                     0.0,
                     2,
                     4,
                     1,
                     {"NAMES WRONG", "pace"},
                     {"Mirel"},
                     "Ch. 3 Storm",
                     "2026-02-02T00:00:00+00:00"},
                    {"p2", "", "ch2", -1, "", std::nullopt, NAN, std::nullopt, 0, 0, {}, {}, "", ""}};
  lib.failed_names = {"Mirel", "Ash"};
  // A missing consent time is written as null, whereas a missing voice name in the cast drops its
  // key.
  lib.consent = {{"v1", "Una", "2026-03-03T00:00:00+00:00"}, {"v4", "Ode", std::nullopt}};
  EXPECT_EQ(json_dump(serialize_studio_library(lib)),
            R"({"lexicon":[{"id":"l1","word":"Mirel","ipa_or_respell":"MEER-el",)"
            R"("updated_at":"2026-01-01T00:00:00+00:00"},{"id":"l2","word":"Ædan","ipa_or_respell":"AY-dan",)"
            R"("updated_at":"t"}],"cast":[{"id":"c1","speaker":"Narrator","voice_id":"v1","voice_name":"Una",)"
            R"("updated_at":"t1"},{"id":"c2","speaker":"Ash","voice_id":"v2","updated_at":"t2"},{"id":"c3",)"
            R"("speaker":"Bo","voice_id":"v3","voice_name":"","updated_at":"t3"}],"qc_history":[{"project_id":"p1",)"
            R"("project_title":"Book \"One\"","chapter_id":"ch1","chapter_number":3,"chapter_title":"Storm",)"
            R"("mean_wer":0.125,"keep_best_wer":0.0,"keep_best_take":2,"failing_span_count":4,"names_wrong":1,)"
            R"("flags":["NAMES WRONG","pace"],"failed_names":["Mirel"],"summary":"Ch. 3 Storm",)"
            R"("created_at":"2026-02-02T00:00:00+00:00"},{"project_id":"p2","project_title":"","chapter_id":"ch2",)"
            R"("chapter_number":-1,"chapter_title":"","mean_wer":null,"keep_best_wer":null,"keep_best_take":null,)"
            R"("failing_span_count":0,"names_wrong":0,"flags":[],"failed_names":[],"summary":"","created_at":""}],)"
            R"("failed_names":["Mirel","Ash"],"consent":[{"voice_id":"v1","voice_name":"Una",)"
            R"("consent_confirmed_at":"2026-03-03T00:00:00+00:00"},{"voice_id":"v4","voice_name":"Ode",)"
            R"("consent_confirmed_at":null}],"lock_in_note":")" +
                std::string(kLockInNote) + "\"}");
  // The entry without a voice name, written on its own, gives the same text as inside the library.
  EXPECT_EQ(json_dump(serialize_studio_cast_entry(lib.cast[1])),
            R"({"id":"c2","speaker":"Ash","voice_id":"v2","updated_at":"t2"})");
  EXPECT_EQ(json_dump(serialize_studio_lexicon_entry(lib.lexicon[1])),
            R"({"id":"l2","word":"Ædan","ipa_or_respell":"AY-dan","updated_at":"t"})");
}

}  // namespace
}  // namespace qlm
