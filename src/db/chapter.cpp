/*
 * Reads, edits, merges and splits a project's chapters, and checks loaded records against the
 * audio files on disk. Records from load_chapters and update_chapter have been through
 * apply_disk_checks, which changes the record and not the stored row. A text edit goes through
 * record_text_change in the same transaction, so the change time and the spans follow the text,
 * and merge and split then renumber before that transaction ends. Both let go of the database lock
 * before they call load_chapters, which takes it again.
 */
#include "db/chapter.hpp"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_set>

#include "db/row.hpp"
#include "util/json.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

// Both conversions between state and text read this table, so a new enumerator needs an entry here
// and a larger array size. The texts are what rows hold, and split_chapter_at writes 'split' as a
// literal in its SQL, which has to match the entry here.
constexpr std::array<std::pair<ChapterState, std::string_view>, 7> kStateTexts = {{
    {ChapterState::Imported, "imported"},
    {ChapterState::Split, "split"},
    {ChapterState::Generating, "generating"},
    {ChapterState::Generated, "generated"},
    {ChapterState::Mastered, "mastered"},
    {ChapterState::MasterCheckPassed, "qc_pass"},
    {ChapterState::MasterCheckFailed, "qc_fail"},
}};


const std::string kSelectChapters = std::string("SELECT ") + kChapterColumns + " FROM chapters";

constexpr auto kChapterColumnOrder = fields::column_order(kChapterFields, kChapterColumns);
constexpr size_t kFieldCount = fields::kCount<decltype(kChapterFields)>;

// ---- disk checks ----------------------------------------------------------------------

std::optional<struct timespec> file_modified_time(const std::optional<std::string>& path) {
  struct stat st{};
  // An unset path and a path that stat cannot reach give the same nullopt, so callers cannot tell
  // the two apart.
  if (!path || ::stat(path->c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool is_regular_file(const std::optional<std::string>& path) {
  struct stat st{};
  return path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Nanoseconds count only when the seconds are equal: 10 s 900 ns is earlier than 11 s 0 ns. Equal
// times are not earlier either way round.
bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// ---- numbering ------------------------------------------------------------------------

Result<std::vector<std::string>> ids_in_number_order(db::Connection& db, const std::string& project_id) REQUIRES(db) {
  std::vector<std::string> ids;
  // The title decides between chapters that share a number; without it their order would be left
  // to the database.
  QLM_TRY(db.query("SELECT id FROM chapters WHERE project_id=?1 ORDER BY chapter_number, title", {project_id},
                   [&](db::Row row) -> Status {
                     ids.push_back(QLM_TRY(row.text("id")));
                     return {};
                   }));
  return ids;
}

// A chapter's place in ids, counted from 1, becomes its number. Rows change one at a time: when a
// new chapter goes between A (1) and B (2), it gets 2 while B still holds 2 until its own turn.
// The caller's transaction is what keeps a failure halfway from leaving such duplicates.
Status assign_numbers(db::Connection& db, const std::vector<std::string>& ids) REQUIRES(db) {
  db::Statement st = QLM_TRY(db.prepare("UPDATE chapters SET chapter_number=?1 WHERE id=?2"));
  int32_t k = 0;
  for (const auto& id : ids) {
    ++k;
    QLM_TRY(st.bind_all({static_cast<int64_t>(k), id}));
    QLM_TRY(st.step());
    // One prepared statement serves all the ids, so it is reset before the next turn binds new
    // values.
    QLM_TRY(st.reset());
  }
  return {};
}

// ---- split points ---------------------------------------------------------------------

bool is_ascii_space(char c) { return kAsciiWhitespace.find(c) != std::string_view::npos; }

// Text on both sides of a cut at `at`, once each side is trimmed.
bool leaves_both_sides(std::string_view text, size_t at) {
  // Needs at <= text.size(), as substr throws beyond that. For "Hi  " a cut at 2 is refused,
  // because the right side is only spaces.
  return !unicode_trim(text.substr(0, at)).empty() && !unicode_trim(text.substr(at)).empty();
}

// A line feed at `i` followed, after spaces, tabs and carriage returns, by another.
bool paragraph_break_at(std::string_view text, size_t i) {
  if (text[i] != '\n') return false;
  // "\n \t\n" is a break; "\nNext" is not, nor is a single line feed at the end of the text.
  for (size_t j = i + 1; j < text.size(); ++j) {
    if (text[j] == '\n') return true;
    if (text[j] != ' ' && text[j] != '\t' && text[j] != '\r') return false;
  }
  return false;
}

// White space at `i` after a sentence's end mark, closing quotes and brackets between.
bool sentence_end_at(std::string_view text, size_t i) {
  // Reads text[i], so i must be below the size. split_point keeps to this because an offset at the
  // very end has already been answered with nullopt.
  if (!is_ascii_space(text[i])) return false;
  size_t j = i;
  // Walks back over closing marks to the character that ended the sentence: for the space after
  // "Go.)" it passes the bracket and finds the full stop.
  while (j > 0) {
    const char c = text[j - 1];
    if (c == '"' || c == '\'' || c == ')' || c == ']') {
      --j;
      continue;
    }
    // The closing curly quotes, U+2019 and U+201D.
    if (j >= 3 && text.substr(j - 3, 2) == "\xE2\x80" && (c == '\x99' || c == '\x9D')) {
      // A curly quote is three bytes in UTF-8, so the step back is three and not one.
      j -= 3;
      continue;
    }
    break;
  }
  return j > 0 && (text[j - 1] == '.' || text[j - 1] == '!' || text[j - 1] == '?');
}

}  // namespace

// The kind of cut counts before its distance. For "One. Two three." asked at 10, inside "three",
// the nearest word gap is at 8, but the sentence end at 4 is returned because sentence ends are
// tried before word gaps.
std::optional<size_t> split_point(std::string_view text, size_t offset) {
  size_t asked = floor_char_boundary(text, std::min(offset, text.size()));
  if (!leaves_both_sides(text, asked)) return std::nullopt;
  // Asked at a paragraph break or a sentence's end (at either edge of the white space
  // after it, or inside it): the cut stays there.
  if ((asked < text.size() && is_ascii_space(text[asked])) || (asked > 0 && is_ascii_space(text[asked - 1]))) {
    // Moves back to the first white space of the run, so an offset before, inside or after the
    // same gap gives the same cut.
    size_t run = asked;
    while (run > 0 && is_ascii_space(text[run - 1])) --run;
    bool paragraph = false;
    for (size_t end = run; end < text.size() && is_ascii_space(text[end]); ++end)
      if (paragraph_break_at(text, end)) paragraph = true;
    if ((paragraph || sentence_end_at(text, run)) && leaves_both_sides(text, run)) return run;
  }
  // The nearest cut of each kind; a tie goes to the earlier one.
  std::array<std::optional<size_t>, 3> nearest{};  // paragraph, sentence, word
  auto consider = [&](size_t kind, size_t at) {
    auto& best = nearest[kind];
    const size_t d = at > asked ? at - asked : asked - at;
    // Candidates come in rising order, so keeping the old one at an equal distance is what lets
    // the earlier cut win.
    if (best && (*best > asked ? *best - asked : asked - *best) <= d) return;
    if (leaves_both_sides(text, at)) best = at;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (!is_ascii_space(text[i]) || (i > 0 && is_ascii_space(text[i - 1]))) continue;
    // Each run of white space is one place to cut, at its start.
    bool paragraph = false;
    // The break may start later in the run than the cut: in "A \n\nB" the run starts at 1 and the
    // line feed that makes the break is at 2, yet the cut is 1.
    for (size_t end = i; end < text.size() && is_ascii_space(text[end]); ++end)
      if (paragraph_break_at(text, end)) paragraph = true;
    if (paragraph) consider(0, i);
    if (sentence_end_at(text, i)) consider(1, i);
    consider(2, i);
  }
  for (const auto& cut : nearest)
    if (cut) return *cut;
  // Reached when no run of white space leaves text on both sides, as in "abcdef" asked at 3. This
  // offset passed that check on entry.
  return asked;
}

std::string_view chapter_state_text(ChapterState state) {
  for (const auto& [s, text] : kStateTexts)
    if (s == state) return text;
  return {};
}

// The comparison is exact, so "Split" with a capital names no state.
std::optional<ChapterState> parse_chapter_state(std::string_view text) {
  for (const auto& [s, t] : kStateTexts)
    if (t == text) return s;
  return std::nullopt;
}

bool state_rests_on_master(ChapterState state) {
  return state == ChapterState::Mastered || state == ChapterState::MasterCheckPassed ||
         state == ChapterState::MasterCheckFailed;
}


Json chapter_to_json(const Chapter& c) { return fields::to_json(c, kChapterFields); }

Json chapters_to_json(const std::vector<Chapter>& list) {
  Json out = Json::array();
  for (const auto& c : list) out.push_back(chapter_to_json(c));
  return out;
}

Result<Chapter> chapter_from_json(const nlohmann::json& value) {
  Chapter c;
  if (value.is_array()) {
    // An array carries no keys, so its length must match exactly: with 15 elements there would be
    // no telling which field was left out.
    if (value.size() != kFieldCount)
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Chapter with " +
                  std::to_string(kFieldCount) + " elements");
    for (size_t i = 0; i < kFieldCount; ++i) QLM_TRY(fields::read_json_field(c, kChapterFields, i, value[i]));
    return c;
  }
  if (!value.is_object()) return fail(json_type_error(value, "struct Chapter"));
  // Values are judged in the order they arrive, missing fields afterwards in field order.
  std::array<bool, kFieldCount> present{};
  for (auto it = value.begin(); it != value.end(); ++it) {
    auto i = fields::find_key(kChapterFields, it.key());
    if (!i) continue;
    QLM_TRY(fields::read_json_field(c, kChapterFields, *i, it.value()));
    // Marked only after the value was read, so the check below is concerned with keys that never
    // came.
    present[*i] = true;
  }
  QLM_TRY(fields::check_required(kChapterFields, present));
  return c;
}

Result<Chapter> row_to_chapter(const db::Row& row) {
  return fields::read_row<Chapter, kChapterFields, kChapterColumnOrder>(row);
}

Result<Chapter> get_chapter(db::Connection& db, const std::string& chapter_id) REQUIRES(db) {
  return db.query_row(kSelectChapters + " WHERE id=?1", {chapter_id}, row_to_chapter);
}

void apply_disk_checks(Chapter& c) {
  if (c.audio_raw_path && c.audio_master_path) {
    auto raw = file_modified_time(c.audio_raw_path);
    auto master = file_modified_time(c.audio_master_path);
    // A master at 10 s with a recording at 12 s is stale, while equal times are not. If the
    // recording itself cannot be found, a master that exists is kept.
    bool stale = !master || (raw && earlier(*master, *raw));
    if (stale) {
      c.audio_master_path.reset();
      // A text that names no known state is left as it is, as are states that do not speak of the
      // master.
      if (auto s = parse_chapter_state(c.state); s && state_rests_on_master(*s))
        c.state = chapter_state_text(ChapterState::Generated);
    }
  }
  drop_missing_previous_version(c);
}

void drop_missing_previous_version(Chapter& c) {
  // Without the earlier recording, its master, duration and voice describe nothing, so the four
  // fields go together. A directory at that path counts as missing too.
  if (!is_regular_file(c.previous_audio_raw_path)) {
    c.previous_audio_raw_path.reset();
    c.previous_audio_master_path.reset();
    c.previous_duration_seconds.reset();
    c.previous_voice_id.reset();
  } else if (c.previous_audio_master_path && !is_regular_file(c.previous_audio_master_path)) {
    c.previous_audio_master_path.reset();
  }
}

Result<std::vector<Chapter>> load_chapters(AppState& state, const std::string& project_id) {
  std::vector<Chapter> out;
  DbLock lk(state);
  QLM_TRY(state.db.query(kSelectChapters + " WHERE project_id=?1 ORDER BY chapter_number", {project_id},
                         [&](db::Row row) -> Status {
                           Chapter c = QLM_TRY(row_to_chapter(row));
                           // Corrects only the copy handed out; the row keeps its paths and state,
                           // so the checks run again on each load.
                           apply_disk_checks(c);
                           out.push_back(std::move(c));
                           return {};
                         }));
  return out;
}

Result<std::optional<int64_t>> text_changed_at(db::Connection& db, const std::string& chapter_id) REQUIRES(db) {
  return db.query_row("SELECT text_changed_ns FROM chapters WHERE id=?1", {chapter_id},
                      [](db::Row row) -> Result<std::optional<int64_t>> { return row.statement().opt_int64(0); });
}

bool recording_predates_text(const std::string& recording, std::optional<int64_t> text_changed_ns) {
  auto written = file_modified_time(recording);
  if (!text_changed_ns || !written) return false;
  // Seconds and nanoseconds become one count to compare with the stored time: 2 s and 5 ns is
  // 2000000005. Equal times do not count as predating.
  const int64_t written_ns = static_cast<int64_t>(written->tv_sec) * 1000000000 + written->tv_nsec;
  return written_ns < *text_changed_ns;
}

Status record_text_change(db::Connection& db, const std::string& chapter_id, std::string_view text,
                          const std::vector<Span>& earlier) REQUIRES(db) {
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  const int64_t now_ns = static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  QLM_TRY(db.execute("UPDATE chapters SET text_changed_ns=?1 WHERE id=?2", {now_ns, chapter_id}));
  // The spans are made from the text passed in, not read back from the row, so callers must pass
  // the same text they stored.
  return respan_chapter(db, chapter_id, text, earlier);
}

Status renumber_chapters(db::Connection& db, const std::string& project_id) REQUIRES(db) {
  return assign_numbers(db, QLM_TRY(ids_in_number_order(db, project_id)));
}

Result<Chapter> update_chapter(AppState& state, const Chapter& edit, const HeaderAfterRename& follow) {
  // A placeholder, because the result has to outlive the lock's scope; the transaction's answer
  // replaces it before it is read.
  Result<Chapter> stored = fail("unreachable");
  {
    DbLock lk(state);
    stored = db::transaction(state.db, [&](db::Connection& db) REQUIRES(db) -> Result<Chapter> {
      // An edit of a chapter that no longer exists must not look saved.
      const Chapter before = QLM_TRY(get_chapter(db, edit.id));
      Chapter submitted = edit;
      // A header changed in the same edit wins over the one that would follow from the title, so
      // follow is not asked then.
      if (follow && submitted.title != before.title && submitted.spoken_header == before.spoken_header) {
        if (auto header = follow(before.title, before.spoken_header, submitted.title))
          submitted.spoken_header = std::move(*header);
      }
      // Only these five columns are taken from the edit. Audio paths, durations and the chapter
      // number in the submitted record have no effect on the row.
      QLM_TRY(db.execute(
          "UPDATE chapters SET title=?1, spoken_header=?2, text_content=?3, state=?4, voice_id=?5 WHERE id=?6",
          {submitted.title, submitted.spoken_header, submitted.text_content, submitted.state,
           db::opt_text(submitted.voice_id), submitted.id}));
      // Compared after follow has run, so a rename that changes the header counts as a text
      // change, while a new title or voice alone does not.
      if (before.text_content != submitted.text_content || before.spoken_header != submitted.spoken_header)
        QLM_TRY(record_text_change(db, submitted.id, submitted.text_content, QLM_TRY(load_spans(db, submitted.id))));
      return get_chapter(db, submitted.id);
    });
  }
  if (!stored) return stored;
  // Runs after the lock is released, so these file lookups do not keep other database users
  // waiting.
  apply_disk_checks(*stored);
  return stored;
}

Result<std::vector<Chapter>> merge_chapters(AppState& state, const std::string& project_id,
                                            const std::vector<std::string>& chapter_ids) {
  if (chapter_ids.size() < 2) return fail(kMergeTooFew);
  std::vector<Chapter> loaded = QLM_TRY(load_chapters(state, project_id));
  std::unordered_set<std::string> wanted(chapter_ids.begin(), chapter_ids.end());
  std::vector<Chapter> kept;
  for (auto& c : loaded) {
    if (wanted.count(c.id)) kept.push_back(std::move(c));
  }
  // Counted again because the first check saw the raw list: the same id twice, or an id from
  // another project, passes there but leaves fewer than two chapters here.
  if (kept.size() < 2) return fail(kMergeTooFew);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Chapter& a, const Chapter& b) { return a.chapter_number < b.chapter_number; });

  // The survivor's header stays its spoken header, read once before the merged text.
  std::string merged = kept.front().text_content;
  for (size_t i = 1; i < kept.size(); ++i) {
    // A blank header or text adds no separator. Text "A" joined with header "Two" and text "B"
    // gives "A", "Two" and "B" with a blank line between each, and an empty first text leaves no
    // blank lines at the top.
    for (const std::string* part : {&kept[i].spoken_header, &kept[i].text_content}) {
      if (unicode_trim(*part).empty()) continue;
      if (!merged.empty()) merged += "\n\n";
      merged += *part;
    }
  }
  const Chapter& survivor = kept.front();
  {
    DbLock lk(state);
    QLM_TRY(db::transaction(state.db, [&](db::Connection& db) REQUIRES(db) -> Status {
      int64_t up = QLM_TRY(db.execute("UPDATE chapters SET text_content=?1, title=?2 WHERE id=?3",
                                            {merged, survivor.title, survivor.id}));
      // Had the survivor gone since the load, deleting the others would lose their text.
      if (up == 0) return fail(db::no_row_error());
      // Gathered in chapter order before the spans are made again and the other chapters deleted,
      // so the speakers of all the merged parts can be carried over.
      std::vector<Span> earlier;
      for (const auto& c : kept)
        for (auto& span : QLM_TRY(load_spans(db, c.id))) earlier.push_back(std::move(span));
      QLM_TRY(record_text_change(db, survivor.id, merged, earlier));
      // Starts at 1 to spare the survivor, and comes before the renumbering so that the numbers
      // close up over the deleted rows.
      for (size_t i = 1; i < kept.size(); ++i) QLM_TRY(db.execute("DELETE FROM chapters WHERE id=?1", {kept[i].id}));
      return renumber_chapters(db, project_id);
    }));
  }
  return load_chapters(state, project_id);
}

Result<std::vector<Chapter>> split_chapter_at(AppState& state, const std::string& chapter_id, uint64_t char_offset) {
  std::string project_id;
  {
    DbLock lk(state);
    struct Source {
      std::string project_id, title, text;
    };
    const Source s = QLM_TRY(state.db.query_row(
        "SELECT project_id, title, chapter_number, text_content FROM chapters WHERE id=?1", {chapter_id},
        [](db::Row row) -> Result<Source> {
          Source out;
          out.project_id = QLM_TRY(row.text("project_id"));
          out.title = QLM_TRY(row.text("title"));
          out.text = QLM_TRY(row.text("text_content"));
          return out;
        }));

    // The offset is limited while still 64 bits wide, so narrowing it to size_t cannot wrap. An
    // offset at or past the end leaves nothing on the right and is refused below.
    const std::optional<size_t> cut =
        split_point(s.text, char_offset >= s.text.size() ? s.text.size() : static_cast<size_t>(char_offset));
    if (!cut) return fail(kSplitEmptySide);
    std::string first(unicode_trim(std::string_view(s.text).substr(0, *cut)));
    std::string second(unicode_trim(std::string_view(s.text).substr(*cut)));

    std::string new_id = new_uuid();
    QLM_TRY(db::transaction(state.db, [&](db::Connection& db) REQUIRES(db) -> Status {
      // Read before the new row exists; its temporary number 0 would otherwise sort it to the
      // front.
      std::vector<std::string> order = QLM_TRY(ids_in_number_order(db, s.project_id));
      // Loaded before record_text_change replaces the spans, since both halves take their speakers
      // from this one list.
      const std::vector<Span> earlier = QLM_TRY(load_spans(db, chapter_id));
      QLM_TRY(db.execute("UPDATE chapters SET text_content=?1 WHERE id=?2", {first, chapter_id}));
      QLM_TRY(record_text_change(db, chapter_id, first, earlier));
      // The 0 is overwritten by assign_numbers before the transaction ends.
      QLM_TRY(db.execute(
          "INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
          "VALUES (?1,?2,?3,?4,?5,?6,'split')",
          {new_id, s.project_id, int64_t{0}, s.title + " (cont.)", s.title + " continued", second}));
      QLM_TRY(insert_spans(db, spans_keeping_speakers(new_id, second, earlier)));
      // The continuation goes right after its source in the current order; renumbering by
      // title alone could put another chapter of the same number between them.
      auto pos = std::find(order.begin(), order.end(), chapter_id);
      // Splitting A in the order A, B, C gives A, new, B, C, numbered 1 to 4.
      order.insert(pos == order.end() ? pos : pos + 1, new_id);
      return assign_numbers(db, order);
    }));
    project_id = s.project_id;
  }
  return load_chapters(state, project_id);
}

}  // namespace qlm
