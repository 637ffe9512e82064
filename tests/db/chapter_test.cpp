/*
 * Checks how chapters are loaded, turned into JSON and back, edited, merged, split and renumbered,
 * mostly against a real database in a temporary directory. The fixture opens the database and
 * creates one project; tests insert rows with plain SQL, call the function under test and compare
 * two views of the outcome: loaded(), which goes through load_chapters and its look at the audio
 * files, and stored(), which reads one row as it stands. Functions that take the AppState are
 * called without db_lock held, those that take the bare connection are called under it, so lock
 * scopes end before the next helper runs.
 */
#include "db/chapter.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "db/project.hpp"
#include "db/span.hpp"
#include "db/store.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"
#include "util/config.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

class ChapterStore : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, which is why the tests can dereference
  // state_ and use project_ without checking them again.
  void SetUp() override {
    auto s = open_database(dir_.path() / "data", read_config());
    ASSERT_TRUE(s) << s.error().what();
    state_ = std::move(*s);
    auto p = create_project(st(), "Book", "Author", std::nullopt, std::nullopt);
    ASSERT_TRUE(p);
    project_ = p->id;
  }
  AppState& st() { return *state_; }
  // Takes db_lock itself, so call it outside any block that already holds the lock. The ASSERT
  // leaves only this helper when the statement fails; the calling test is marked failed but
  // carries on.
  void exec(const std::string& sql, const std::vector<db::Value>& params = {}) {
    std::lock_guard lk(st().db_lock);
    auto r = st().db.execute(sql, params);
    ASSERT_TRUE(r) << sql << ": " << r.error().what();
  }
  // Inserts the row directly instead of going through an import, so the chapter starts with no
  // spans. An empty project argument means the fixture's own project; MergeRefusals passes another
  // one. The return value is the generated id, such as "ch-1" for the first call in a test.
  std::string add(int number, const std::string& title, const std::string& text, const std::string& header = "",
                  const std::string& state = "imported", std::string project = {}) {
    std::string id = "ch-" + std::to_string(++serial_);
    exec("INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
         {id, project.empty() ? project_ : project, int64_t{number}, title, header, text, state});
    return id;
  }
  // A file whose modification time is `seconds` (+ nanos) since the epoch.
  std::string file(const std::string& name, long seconds, long nanos = 0) {
    fs::path p = dir_.path() / name;
    EXPECT_TRUE(write_file(p, "x"));
    // utimensat takes the access time first and the modification time second. Both get the same
    // value, so the file's age does not depend on when the test runs.
    struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    return p.string();
  }
  // Gives a path inside the temporary directory without creating anything there.
  std::string missing(const std::string& name) { return (dir_.path() / name).string(); }
  // Reads the row through get_chapter, which does not apply the audio file checks of
  // load_chapters. On failure the test is marked failed and an empty Chapter comes back, so the
  // caller's comparisons still run without dereferencing an error.
  Chapter stored(const std::string& id) {
    std::lock_guard lk(st().db_lock);
    auto c = get_chapter(st().db, id);
    EXPECT_TRUE(c) << c.error().what();
    return c.value_or(Chapter{});
  }
  std::vector<Chapter> loaded() {
    auto list = load_chapters(st(), project_);
    EXPECT_TRUE(list) << list.error().what();
    return list.value_or(std::vector<Chapter>{});
  }
  // "number:title" of every chapter in load order.
  std::vector<std::string> outline(const std::vector<Chapter>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(std::to_string(c.chapter_number) + ":" + c.title);
    return out;
  }

  // Members are destroyed in reverse order, so the open database in state_ goes away before the
  // directory that holds its files. Keep dir_ declared above state_.
  test::TempDir dir_;
  std::unique_ptr<AppState> state_;
  std::string project_;
  int serial_ = 0;
};

// ---- loading ----------------------------------------------------------------------------

TEST_F(ChapterStore, MasterCheckAgainstTheRecordingOnDisk) {
  struct Case {
    const char* name;
    std::optional<std::string> raw, master;
    std::string state;
    // Whether the loaded chapter still has its master path.
    bool master_kept;
    // Dropping the master turns "qc_pass" and "mastered" back into "generated", while "generating"
    // and "split" stay as they are. A kept master leaves the state alone.
    std::string state_after;
  };
  // The second pair differs by 400 nanoseconds within the same second, so comparing whole seconds
  // would wrongly keep that master. Equal times count as up to date.
  std::vector<Case> cases = {
      {"recording newer than master", file("r1.wav", 2000), file("m1.mp3", 1000), "qc_pass", false, "generated"},
      {"newer by nanoseconds only", file("r2.wav", 1000, 500), file("m2.mp3", 1000, 100), "mastered", false, "generated"},
      {"stale master while generating", file("r3.wav", 2000), file("m3.mp3", 1000), "generating", false, "generating"},
      {"stale master on a split chapter", file("r4.wav", 2000), file("m4.mp3", 1000), "split", false, "split"},
      {"equal times", file("r5.wav", 1000, 7), file("m5.mp3", 1000, 7), "qc_fail", true, "qc_fail"},
      {"master newer", file("r6.wav", 1000), file("m6.mp3", 2000), "qc_pass", true, "qc_pass"},
      {"master missing", file("r7.wav", 1000), missing("m7.mp3"), "mastered", false, "generated"},
      {"recording missing", missing("r8.wav"), file("m8.mp3", 1000), "qc_pass", true, "qc_pass"},
      {"no recording path", std::nullopt, missing("m9.mp3"), "mastered", true, "mastered"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    // Numbering from i + 1 makes the load order match the order of the cases, which lets the
    // second loop pair list[i] with cases[i].
    std::string id = add(static_cast<int>(i + 1), c.name, "text", "", c.state);
    exec("UPDATE chapters SET audio_raw_path=?1, audio_master_path=?2 WHERE id=?3",
         {db::opt_text(c.raw), db::opt_text(c.master), id});
  }
  auto list = loaded();
  ASSERT_EQ(list.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(list[i].audio_master_path.has_value(), c.master_kept) << c.name;
    EXPECT_EQ(list[i].state, c.state_after) << c.name;
    EXPECT_EQ(list[i].audio_raw_path, c.raw) << c.name;
    // The row itself is untouched; a single-chapter read shows it as stored.
    Chapter row = stored(list[i].id);
    EXPECT_EQ(row.audio_master_path, c.master) << c.name;
    EXPECT_EQ(row.state, c.state) << c.name;
  }
}

// The previous recording decides for the whole group: if it is not a regular file, the master
// path, duration and voice are cleared with it, even when the master file exists. If only the
// master is missing, just the master path goes.
TEST_F(ChapterStore, PreviousVersionCheck) {
  // A directory with an audio name shows that mere existence of the path is not enough.
  fs::create_directories(dir_.path() / "folder.wav");
  struct Case {
    const char* name;
    std::optional<std::string> raw, master;
    bool raw_kept, master_kept;
  };
  std::vector<Case> cases = {
      {"both present", file("p1.wav", 1), file("pm1.mp3", 1), true, true},
      {"recording missing, master present", missing("p2.wav"), file("pm2.mp3", 1), false, false},
      {"master missing", file("p3.wav", 1), missing("pm3.mp3"), true, false},
      {"recording is a folder", (dir_.path() / "folder.wav").string(), std::nullopt, false, false},
      {"no previous recording", std::nullopt, file("pm5.mp3", 1), false, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    std::string id = add(static_cast<int>(i + 1), cases[i].name, "text");
    // Duration and voice are set in each case, so their absence after loading comes from the check
    // and not from the inserted row.
    exec("UPDATE chapters SET previous_audio_raw_path=?1, previous_audio_master_path=?2, "
         "previous_duration_seconds=12.5, previous_voice_id='v' WHERE id=?3",
         {db::opt_text(cases[i].raw), db::opt_text(cases[i].master), id});
  }
  auto list = loaded();
  ASSERT_EQ(list.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const Chapter& ch = list[i];
    EXPECT_EQ(ch.previous_audio_raw_path.has_value(), c.raw_kept) << c.name;
    EXPECT_EQ(ch.previous_audio_master_path.has_value(), c.master_kept) << c.name;
    EXPECT_EQ(ch.previous_duration_seconds.has_value(), c.raw_kept) << c.name;
    EXPECT_EQ(ch.previous_voice_id.has_value(), c.raw_kept) << c.name;
  }
}

// A project id that matches nothing is not an error: it gives the same empty list as a project
// without chapters, and the JSON form is an empty array rather than null.
TEST_F(ChapterStore, UnknownOrEmptyProjectLoadsAsEmptyList) {
  auto none = load_chapters(st(), "no-such-project");
  ASSERT_TRUE(none);
  EXPECT_EQ(json_dump(chapters_to_json(*none)), "[]");
  EXPECT_TRUE(loaded().empty());
}

TEST_F(ChapterStore, JsonFormKeepsFieldOrderAndWholeFloats) {
  std::string id = add(1, "One", "text");
  // The whole number 90 must still come out as 90.0, so a reader of the JSON sees a float whatever
  // the value.
  exec("UPDATE chapters SET duration_seconds=CAST(90 AS INTEGER) WHERE id=?1", {id});
  std::string text = json_dump(chapter_to_json(loaded().at(0)));
  // Comparing the full string pins the order of the fields and shows that absent values are
  // written as null instead of being left out.
  EXPECT_EQ(text,
            "{\"id\":\"" + id + "\",\"project_id\":\"" + project_ +
                "\",\"chapter_number\":1,\"title\":\"One\",\"spoken_header\":\"\",\"text_content\":\"text\","
                "\"state\":\"imported\",\"audio_raw_path\":null,\"audio_master_path\":null,\"duration_seconds\":90.0,"
                "\"voice_id\":null,\"audio_voice_id\":null,\"previous_audio_raw_path\":null,"
                "\"previous_audio_master_path\":null,\"previous_duration_seconds\":null,\"previous_voice_id\":null}");
}

// One bad row makes load_chapters return an error instead of a shorter list, so a chapter cannot
// silently vanish from the result.
TEST_F(ChapterStore, UnreadableRowFailsTheWholeLoad) {
  add(1, "Fine", "text");
  std::string big = add(2, "Big", "text");
  // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would become 0, so the reader has
  // to refuse it rather than narrow it.
  exec("UPDATE chapters SET chapter_number=4294967296 WHERE id=?1", {big});
  auto r = load_chapters(st(), project_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  EXPECT_NE(r.error().what().find("out of range"), std::string::npos) << r.error().what();

  // The number is repaired in the same statement, leaving the title as the only bad column. The
  // blob literal stays a blob in the text column, and the error must name that column.
  exec("UPDATE chapters SET chapter_number=2, title=X'00ff' WHERE id=?1", {big});
  r = load_chapters(st(), project_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  EXPECT_NE(r.error().what().find("title"), std::string::npos) << r.error().what();
}

TEST_F(ChapterStore, GetChapterOfUnknownIdIsTheNoRowError) {
  std::lock_guard lk(st().db_lock);
  auto r = get_chapter(st().db, "nope");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(r.error().what(), "Query returned no rows");
}

// ---- JSON reader ------------------------------------------------------------------------

TEST(ChapterJson, ReaderAcceptsAndRefuses) {
  // Leaves out audio_raw_path and other optional fields on purpose: a missing key and an explicit
  // null, as for voice_id, both read as no value. The duration is given as an integer and must be
  // accepted as 12.0.
  nlohmann::json base = {{"id", "c"},           {"project_id", "p"}, {"chapter_number", 3},
                         {"title", "T"},        {"spoken_header", ""}, {"text_content", "x"},
                         {"state", "imported"}, {"voice_id", nullptr}, {"duration_seconds", 12}};
  auto ok = chapter_from_json(base);
  ASSERT_TRUE(ok) << ok.error().what();
  EXPECT_FALSE(ok->voice_id);
  EXPECT_FALSE(ok->audio_raw_path);
  EXPECT_EQ(ok->duration_seconds, 12.0);

  struct Case {
    const char* name;
    // Breaks one field of a fresh copy of base, so each case has exactly one reason to be refused
    // and the error text can be compared in full.
    std::function<void(nlohmann::json&)> edit;
    std::string error;
  };
  std::vector<Case> cases = {
      {"no title", [](auto& j) { j.erase("title"); }, "missing field `title`"},
      {"fractional number", [](auto& j) { j["chapter_number"] = 3.5; }, "invalid type: floating point `3.5`, expected i32"},
      {"number as text", [](auto& j) { j["chapter_number"] = "3"; }, "invalid type: string \"3\", expected i32"},
      {"number past 32 bits", [](auto& j) { j["chapter_number"] = 4294967296LL; },
       "invalid value: integer `4294967296`, expected i32"},
      {"null state", [](auto& j) { j["state"] = nullptr; }, "invalid type: null, expected a string"},
      {"numeric voice", [](auto& j) { j["voice_id"] = 5; }, "invalid type: integer `5`, expected a string"},
      {"text duration", [](auto& j) { j["duration_seconds"] = "9"; }, "invalid type: string \"9\", expected f64"},
  };
  for (const auto& c : cases) {
    nlohmann::json j = base;
    c.edit(j);
    auto r = chapter_from_json(j);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().what(), c.error) << c.name;
  }

  // A chapter may also come as an array whose values stand in the same order as the fields of the
  // JSON object, sixteen in all; "split" is the seventh and the voice "v" the eleventh.
  nlohmann::json arr = nlohmann::json::array({"c", "p", 1, "T", "", "x", "split", nullptr, nullptr, 4.5, "v", nullptr,
                                              nullptr, nullptr, nullptr, nullptr});
  auto from_array = chapter_from_json(arr);
  ASSERT_TRUE(from_array) << from_array.error().what();
  EXPECT_EQ(from_array->state, "split");
  EXPECT_EQ(from_array->voice_id, "v");
  // Removing the last element must fail although it was null. In the array form a value cannot be
  // left out the way an optional key can in the object form.
  arr.erase(arr.size() - 1);
  EXPECT_FALSE(chapter_from_json(arr));
}

// ---- editing ----------------------------------------------------------------------------

TEST_F(ChapterStore, UpdateStoresTheEditableFieldsAndAnswersTheStoredChapter) {
  std::string raw = file("u.wav", 1000), master = file("u.mp3", 2000);
  std::string id = add(1, "One", "old text", "Chapter one", "qc_pass");
  exec("UPDATE chapters SET audio_raw_path=?1, audio_master_path=?2 WHERE id=?3", {raw, master, id});
  // Starts from the stored chapter and changes both editable and fixed fields, as a caller sending
  // back a whole record might. Text, title and voice are taken over; the number 7 and the foreign
  // audio path must be ignored.
  Chapter edit = stored(id);
  edit.text_content = "new text";
  edit.title = "First";
  edit.voice_id = "voice-x";
  edit.chapter_number = 7;
  edit.audio_raw_path = "/elsewhere.wav";

  auto r = update_chapter(st(), edit);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->chapter_number, 1) << "the number is not an editable field";
  EXPECT_EQ(r->audio_raw_path, raw);
  EXPECT_EQ(r->text_content, "new text");
  Chapter row = stored(id);
  EXPECT_EQ(row.title, "First");
  EXPECT_EQ(row.voice_id, "voice-x");
  // Editing the text does not reset the state or remove the master path from the row.
  EXPECT_EQ(row.state, "qc_pass");
  EXPECT_EQ(row.audio_master_path, master);
  EXPECT_EQ(row.chapter_number, 1);
}

TEST_F(ChapterStore, UpdateOfAnUnknownChapterFailsAndStoresNothing) {
  std::string id = add(1, "One", "text");
  // Copies a real chapter and changes its id, so the unknown id is the only cause for failure. The
  // real row is read afterwards to show that the edit did not land there.
  Chapter ghost = stored(id);
  ghost.id = "no-such-chapter";
  ghost.text_content = "lost edit";
  auto r = update_chapter(st(), ghost);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::Db);
  EXPECT_EQ(r.error().what(), "Query returned no rows");
  EXPECT_EQ(stored(id).text_content, "text");
}

TEST_F(ChapterStore, MergeRefusals) {
  std::string a = add(1, "A", "a");
  add(2, "B", "b");
  auto other = create_project(st(), "Other", "", std::nullopt, std::nullopt);
  ASSERT_TRUE(other);
  std::string foreign = add(1, "F", "f", "", "imported", other->id);
  // Each list comes down to fewer than two different chapters of this project: nothing, one, one
  // plus a chapter of another project, the same one twice, and one plus an unknown id. Foreign and
  // unknown ids get the same refusal as a short list.
  for (const auto& ids : std::vector<std::vector<std::string>>{{}, {a}, {a, foreign}, {a, a}, {a, "unknown"}}) {
    auto r = merge_chapters(st(), project_, ids);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what(), kMergeTooFew);
  }
  EXPECT_EQ(loaded().size(), 2u);
}

TEST_F(ChapterStore, MergeJoinsIntoTheLowestNumberAndRenumbers) {
  std::vector<std::string> ids;
  for (int n = 1; n <= 5; ++n)
    ids.push_back(add(n, "T" + std::to_string(n), "text " + std::to_string(n), "Header " + std::to_string(n)));
  // Listed out of order and one twice: chapters 4 and 2 merge into 2.
  auto r = merge_chapters(st(), project_, {ids[3], ids[1], ids[3]});
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(outline(*r), (std::vector<std::string>{"1:T1", "2:T2", "3:T3", "4:T5"}));
  // Chapter 2 survives with its id, title and header because it has the lowest number, although
  // chapter 4 was listed first. Its own header stays out of the joined text, while chapter 4's
  // header becomes a paragraph ahead of its text. Chapter 5 then moves up to number 4.
  EXPECT_EQ((*r)[1].id, ids[1]);
  // The survivor's header is its header only, so it is read once.
  EXPECT_EQ((*r)[1].text_content, "text 2\n\nHeader 4\n\ntext 4");
  EXPECT_EQ((*r)[1].spoken_header, "Header 2");
}

TEST_F(ChapterStore, MergeLeavesNoEmptyHeaderBehind) {
  // B has an empty header and C one of spaces only. Neither may become a paragraph, so exactly one
  // blank line separates the three texts.
  std::string a = add(1, "A", "one", "Chapter A"), b = add(2, "B", "two"), c = add(3, "C", "three", "  ");
  auto r = merge_chapters(st(), project_, {a, b, c});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].text_content, "one\n\ntwo\n\nthree");
  EXPECT_EQ((*r)[0].spoken_header, "Chapter A");
}

// ---- text changes and spans -------------------------------------------------------------

TEST_F(ChapterStore, ChangedTextMakesSpansAgainKeepingSpeakersOfUnchangedParagraphs) {
  std::string id = add(1, "A", "Old one.\n\nShe said hello.\n\nOld three.");
  ASSERT_TRUE(insert_span(st(), split_text_into_spans(id, "Old one.\n\nShe said hello.\n\nOld three.")));
  // Only the middle paragraph gets its own speaker and voice, while the next statement marks all
  // spans as generated with audio. The later checks can thus tell what is carried over from what
  // is reset.
  exec("UPDATE spans SET speaker='Mara', voice_id='v-mara' WHERE text_content='She said hello.'");
  exec("UPDATE spans SET state='generated', audio_path='/a.wav'");
  auto spans_now = [&] {
    auto s = load_spans(st(), id);
    EXPECT_TRUE(s);
    return s.value_or(std::vector<Span>{});
  };
  const std::vector<Span> before = spans_now();

  // Same text, only the title: nothing changes, spans stay as they were.
  Chapter edit = stored(id);
  edit.title = "Renamed";
  ASSERT_TRUE(update_chapter(st(), edit));
  // The same span id proves that the spans were not deleted and made again, which would also have
  // lost their generated state.
  EXPECT_EQ(spans_now()[1].id, before[1].id);
  EXPECT_EQ(spans_now()[1].state, "generated");
  {
    std::lock_guard lk(st().db_lock);
    EXPECT_EQ(*text_changed_at(st().db, id), std::nullopt);
  }

  // Keeps the second and third paragraphs, replaces the first and adds a fourth. The speaker and
  // voice follow the unchanged paragraph text, but state and audio are reset even for that
  // paragraph.
  edit.text_content = "New first paragraph.\n\nShe said hello.\n\nOld three.\n\nA fourth.";
  ASSERT_TRUE(update_chapter(st(), edit));
  const std::vector<Span> after = spans_now();
  ASSERT_EQ(after.size(), 4u);
  EXPECT_EQ(after[0].text_content, "New first paragraph.");
  EXPECT_EQ(after[0].speaker, "Narrator");
  EXPECT_EQ(after[1].speaker, "Mara");
  EXPECT_EQ(after[1].voice_id, "v-mara");
  for (const auto& s : after) {
    EXPECT_EQ(s.state, "pending");
    EXPECT_FALSE(s.audio_path);
  }
  std::lock_guard lk(st().db_lock);
  // The dereference opens the result, and what is tested is the optional time inside it. It was
  // empty after the title change and must be set now.
  EXPECT_TRUE(*text_changed_at(st().db, id));
}

TEST_F(ChapterStore, MergeAndSplitMakeSpansOfTheirNewTexts) {
  std::string a = add(1, "A", "Alpha one.\n\nAlpha two.", "Chapter A"), b = add(2, "B", "Beta one.", "Chapter B");
  ASSERT_TRUE(insert_span(st(), split_text_into_spans(a, "Alpha one.\n\nAlpha two.")));
  ASSERT_TRUE(insert_span(st(), split_text_into_spans(b, "Beta one.")));
  exec("UPDATE spans SET speaker='Bea' WHERE text_content='Beta one.'");
  auto texts = [&](const std::string& id) {
    std::vector<std::string> out;
    for (const auto& s : load_spans(st(), id).value_or(std::vector<Span>{}))
      out.push_back(s.text_content + "/" + s.speaker.value_or(""));
    return out;
  };
  ASSERT_TRUE(merge_chapters(st(), project_, {a, b}));
  // The header of B has become a paragraph of the joined text, so it gets a span of its own with
  // the default speaker. "Beta one." keeps Bea although its span belonged to the absorbed chapter.
  EXPECT_EQ(texts(a), (std::vector<std::string>{"Alpha one./Narrator", "Alpha two./Narrator", "Chapter B/Narrator",
                                                 "Beta one./Bea"}));

  // The joined text is "Alpha one." (0 to 10), a blank line, "Alpha two." (12 to 22), a blank
  // line, then "Chapter B" from 24. Offset 23 falls between the two line breaks, so the cut stays
  // at that paragraph break.
  auto split = split_chapter_at(st(), a, 23);
  ASSERT_TRUE(split) << split.error().what();
  ASSERT_EQ(split->size(), 2u);
  EXPECT_EQ(texts(a), (std::vector<std::string>{"Alpha one./Narrator", "Alpha two./Narrator"}));
  EXPECT_EQ(texts((*split)[1].id), (std::vector<std::string>{"Chapter B/Narrator", "Beta one./Bea"}));
}

TEST_F(ChapterStore, ARecordingOlderThanTheLastTextChangeIsOutOfDate) {
  const std::string old = file("old.wav", 1000), later = file("later.wav", 3000);
  // The text time is in nanoseconds, so 2000 seconds are multiplied by a billion. The factor is an
  // int64_t because the product does not fit in 32 bits.
  EXPECT_TRUE(recording_predates_text(old, int64_t{2000} * 1000000000));
  EXPECT_FALSE(recording_predates_text(later, int64_t{2000} * 1000000000));
  EXPECT_FALSE(recording_predates_text(old, std::nullopt));              // never edited
  EXPECT_FALSE(recording_predates_text(missing("gone.wav"), int64_t{1}));  // nothing to judge
}

// The result is the byte offset where the first part ends, before the white space at the cut. In
// "She shut the casement hard" offset 14 moves back to 12, but 20 moves forward to 21, as the
// nearest boundary may lie on either side. In "One. Two.\n\nThree. Four. Five." offset 25 is
// closest to the sentence end at 23, yet the paragraph break at 9 wins. A closing quote belongs to
// the sentence it ends.
TEST(SplitPoint, FallsAtTheNearestParagraphElseSentenceElseWord) {
  struct Case {
    std::string text;
    size_t offset;
    std::string first;  // the text before the cut, untrimmed
  } cases[] = {
      // Mid-word with no sentence end or paragraph: back to the nearest word boundary.
      {"She shut the casement hard", 14, "She shut the"},
      {"She shut the casement hard", 20, "She shut the casement"},
      // A sentence end anywhere beats a nearer word boundary.
      {"It rained. She shut the casement hard.", 30, "It rained."},
      {"He ran! \"Stop,\" she said. \"Wait.\" Then quiet.", 40, "He ran! \"Stop,\" she said. \"Wait.\""},
      // A paragraph break beats a nearer sentence end.
      {"One. Two.\n\nThree. Four. Five.", 25, "One. Two."},
      {"One.\n\nTwo.\n  \nThree.", 13, "One.\n\nTwo."},
      // A cut already at a sentence's end or a paragraph break stays there, even with a
      // paragraph break or a nearer boundary elsewhere.
      {"First sentence. Second sentence.", 15, "First sentence."},
      {"Alpha one. Beta two.\n\nGamma three. Delta four.", 10, "Alpha one."},
      {"Alpha one. Beta two.\n\nGamma three. Delta four.", 11, "Alpha one."},
      {"Alpha one. Beta two.\n\nGamma three. Delta four.", 34, "Alpha one. Beta two.\n\nGamma three."},
      {"He ran! \"Stop.\" Then quiet.\n\nMore.", 15, "He ran! \"Stop.\""},
      {"One.\n\nTwo. Three.\n\nFour.", 5, "One."},
      // Inside a sentence (between two of its words) the cut still moves.
      {"Alpha one. Beta two.\n\nGamma three. Delta four.", 15, "Alpha one. Beta two."},
      {"Alpha one. Beta two and three.", 19, "Alpha one."},
      // One word: no boundary, the asked place stands.
      {"Unbreakable", 4, "Unbr"},
  };
  for (const auto& c : cases) {
    auto at = split_point(c.text, c.offset);
    ASSERT_TRUE(at) << c.text;
    EXPECT_EQ(c.text.substr(0, *at), c.first) << c.text << " @" << c.offset;
  }
  // The word has 11 bytes, so 0 and 11 would leave one side empty and 99 is past the end. These
  // give no split point.
  for (size_t offset : {size_t{0}, size_t{11}, size_t{99}}) EXPECT_FALSE(split_point("Unbreakable", offset));
}

TEST_F(ChapterStore, SplitRefusesAnEmptySideAndChangesNothing) {
  std::string id = add(1, "One", "  Some text.  ");
  // The text is 14 bytes long with two spaces at each end. Offsets 0 to 2 leave nothing but white
  // space on the left, 12 and 14 nothing on the right, and 1000 lies past the end.
  for (uint64_t offset : {0ull, 1ull, 2ull, 12ull, 14ull, 1000ull}) {
    auto r = split_chapter_at(st(), id, offset);
    ASSERT_FALSE(r) << offset;
    EXPECT_EQ(r.error().what(), kSplitEmptySide) << offset;
  }
  EXPECT_EQ(loaded().size(), 1u);
  EXPECT_EQ(stored(id).text_content, "  Some text.  ");
  auto unknown = split_chapter_at(st(), "nope", 3);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().what(), "Query returned no rows");
}

TEST_F(ChapterStore, SplitPutsTheContinuationRightAfterItsSource) {
  // Titles chosen so that ordering by title would put "Alpha" before "Storm (cont.)".
  std::vector<std::string> titles = {"Dawn", "Eve", "Storm", "Alpha", "Zulu"};
  std::vector<std::string> ids;
  for (int n = 1; n <= 5; ++n) ids.push_back(add(n, titles[n - 1], "First sentence. Second sentence.", "", "qc_pass"));
  // "First sentence." is 15 bytes long, so the cut is exactly at the sentence end and does not
  // move.
  auto r = split_chapter_at(st(), ids[2], 15);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(outline(*r),
            (std::vector<std::string>{"1:Dawn", "2:Eve", "3:Storm", "4:Storm (cont.)", "5:Alpha", "6:Zulu"}));
  const Chapter& source = (*r)[2];
  const Chapter& cont = (*r)[3];
  EXPECT_EQ(source.text_content, "First sentence.");
  EXPECT_EQ(source.state, "qc_pass");
  EXPECT_EQ(cont.text_content, "Second sentence.");
  EXPECT_EQ(cont.spoken_header, "Storm continued");
  EXPECT_EQ(cont.state, "split");
  // The continuation starts without voice, audio or duration, since what was recorded belongs to
  // the source.
  EXPECT_FALSE(cont.voice_id || cont.audio_raw_path || cont.audio_master_path || cont.duration_seconds);

  // The ids stay valid after renumbering. Zulu has become number 6 by now, so its continuation is
  // appended as 7 with no later chapter to move.
  auto last = split_chapter_at(st(), ids[4], 15);
  ASSERT_TRUE(last);
  EXPECT_EQ(outline(*last).back(), "7:Zulu (cont.)");
}

TEST_F(ChapterStore, SplitNeverBreaksACharacter) {
  // "é" is 2 bytes, the emoji 4, the ideographic space (a White_Space character) 3.
  const std::string text = "Caf\xC3\xA9 \xF0\x9F\x98\x80\xE3\x80\x80na\xC3\xAFve d\xC3\xA9j\xC3\xA0";
  // Tries each byte offset inside the text, including those in the middle of a character, such as
  // 4, which lies between the two bytes of the first "é".
  for (uint64_t offset = 1; offset < text.size(); ++offset) {
    // Clears the chapters of the previous round, so that the split result holds just the two parts
    // of this one.
    exec("DELETE FROM chapters");
    std::string id = add(1, "Accents", text);
    auto r = split_chapter_at(st(), id, offset);
    if (!r) {
      EXPECT_EQ(r.error().what(), kSplitEmptySide) << offset;
      continue;
    }
    ASSERT_EQ(r->size(), 2u) << offset;
    const std::string& a = (*r)[0].text_content;
    const std::string& b = (*r)[1].text_content;
    EXPECT_TRUE(is_valid_utf8(a) && is_valid_utf8(b)) << offset;
    // Nothing lost but the white space at the cut.
    EXPECT_EQ(text.substr(0, a.size()), a) << offset;
    EXPECT_EQ(text.substr(text.size() - b.size()), b) << offset;
    std::string gap = text.substr(a.size(), text.size() - a.size() - b.size());
    EXPECT_EQ(unicode_trim(gap), "") << offset;
  }
}

// "a" was inserted after "b" with the same number 5, so insertion order would give the wrong
// result. The numbers 5, 5 and 9 become 1, 2 and 3.
TEST_F(ChapterStore, RenumberClosesGapsAndOrdersTiesByTitle) {
  add(5, "b", "x");
  add(5, "a", "x");
  add(9, "c", "x");
  {
    // renumber_chapters works on the bare connection, so the lock is taken here and released
    // before loaded() runs.
    std::lock_guard lk(st().db_lock);
    ASSERT_TRUE(renumber_chapters(st().db, project_));
  }
  EXPECT_EQ(outline(loaded()), (std::vector<std::string>{"1:a", "2:b", "3:c"}));
}

TEST_F(ChapterStore, AFailedWriteLosesNoText) {
  std::string a = add(1, "A", "alpha beta"), b = add(2, "B", "gamma");
  // A temporary trigger belongs to the connection that created it; it takes effect here because
  // exec uses the same connection as the code under test. It makes the insert of the continuation
  // fail, and the source must then still hold its full text, or "beta" would be gone.
  exec("CREATE TEMP TRIGGER no_insert BEFORE INSERT ON chapters BEGIN SELECT RAISE(ABORT, 'insert refused'); END");
  auto split = split_chapter_at(st(), a, 5);
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().what(), "insert refused");
  EXPECT_EQ(stored(a).text_content, "alpha beta");

  // The insert trigger is still active, but the merge gets as far as deleting the absorbed
  // chapter. When that is refused the joined text must not remain in A, because B still exists and
  // its text would appear twice.
  exec("CREATE TEMP TRIGGER no_delete BEFORE DELETE ON chapters BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
  auto merge = merge_chapters(st(), project_, {a, b});
  ASSERT_FALSE(merge);
  EXPECT_EQ(merge.error().what(), "delete refused");
  EXPECT_EQ(stored(a).text_content, "alpha beta");
  EXPECT_EQ(loaded().size(), 2u);
}

}  // namespace
}  // namespace qlm
