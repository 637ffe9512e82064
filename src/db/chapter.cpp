#include "db/chapter.hpp"

#include <sys/stat.h>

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
  if (!path || ::stat(path->c_str(), &st) != 0) return std::nullopt;
  return st.st_mtim;
}

bool is_regular_file(const std::optional<std::string>& path) {
  struct stat st{};
  return path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool earlier(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// ---- numbering ------------------------------------------------------------------------

Result<std::vector<std::string>> ids_in_number_order(db::Connection& db, const std::string& project_id) REQUIRES(db) {
  std::vector<std::string> ids;
  QLM_TRY(db.query("SELECT id FROM chapters WHERE project_id=?1 ORDER BY chapter_number, title", {project_id},
                   [&](db::Row row) -> Status {
                     ids.push_back(QLM_TRY(row.text("id")));
                     return {};
                   }));
  return ids;
}

Status assign_numbers(db::Connection& db, const std::vector<std::string>& ids) REQUIRES(db) {
  db::Statement st = QLM_TRY(db.prepare("UPDATE chapters SET chapter_number=?1 WHERE id=?2"));
  int32_t k = 0;
  for (const auto& id : ids) {
    ++k;
    QLM_TRY(st.bind_all({static_cast<int64_t>(k), id}));
    QLM_TRY(st.step());
    QLM_TRY(st.reset());
  }
  return {};
}

}  // namespace

std::string_view chapter_state_text(ChapterState state) {
  for (const auto& [s, text] : kStateTexts)
    if (s == state) return text;
  return {};
}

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
    bool stale = !master || (raw && earlier(*master, *raw));
    if (stale) {
      c.audio_master_path.reset();
      if (auto s = parse_chapter_state(c.state); s && state_rests_on_master(*s))
        c.state = chapter_state_text(ChapterState::Generated);
    }
  }
  drop_missing_previous_version(c);
}

void drop_missing_previous_version(Chapter& c) {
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
                           apply_disk_checks(c);
                           out.push_back(std::move(c));
                           return {};
                         }));
  return out;
}

Status renumber_chapters(db::Connection& db, const std::string& project_id) REQUIRES(db) {
  return assign_numbers(db, QLM_TRY(ids_in_number_order(db, project_id)));
}

Result<Chapter> update_chapter(AppState& state, const Chapter& submitted) {
  Result<Chapter> stored = fail("unreachable");
  {
    DbLock lk(state);
    stored = db::transaction(state.db, [&](db::Connection& db) REQUIRES(db) -> Result<Chapter> {
      int64_t changed = QLM_TRY(db.execute(
          "UPDATE chapters SET title=?1, spoken_header=?2, text_content=?3, state=?4, voice_id=?5 WHERE id=?6",
          {submitted.title, submitted.spoken_header, submitted.text_content, submitted.state,
           db::opt_text(submitted.voice_id), submitted.id}));
      // An edit of a chapter that no longer exists must not look saved.
      if (changed == 0) return fail(db::no_row_error());
      return get_chapter(db, submitted.id);
    });
  }
  if (!stored) return stored;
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
  if (kept.size() < 2) return fail(kMergeTooFew);
  std::stable_sort(kept.begin(), kept.end(),
                   [](const Chapter& a, const Chapter& b) { return a.chapter_number < b.chapter_number; });

  std::string merged;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) merged += "\n\n";
    merged += kept[i].spoken_header;
    merged += "\n\n";
    merged += kept[i].text_content;
  }
  const Chapter& survivor = kept.front();
  {
    DbLock lk(state);
    QLM_TRY(db::transaction(state.db, [&](db::Connection& db) REQUIRES(db) -> Status {
      int64_t up = QLM_TRY(db.execute("UPDATE chapters SET text_content=?1, title=?2 WHERE id=?3",
                                            {merged, survivor.title, survivor.id}));
      // Had the survivor gone since the load, deleting the others would lose their text.
      if (up == 0) return fail(db::no_row_error());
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

    // A cut inside a multi-byte character moves back to that character's start.
    size_t cut = char_offset >= s.text.size() ? s.text.size() : static_cast<size_t>(char_offset);
    cut = floor_char_boundary(s.text, cut);
    std::string first(unicode_trim(std::string_view(s.text).substr(0, cut)));
    std::string second(unicode_trim(std::string_view(s.text).substr(cut)));
    if (first.empty() || second.empty()) return fail(kSplitEmptySide);

    std::string new_id = new_uuid();
    QLM_TRY(db::transaction(state.db, [&](db::Connection& db) REQUIRES(db) -> Status {
      std::vector<std::string> order = QLM_TRY(ids_in_number_order(db, s.project_id));
      QLM_TRY(db.execute("UPDATE chapters SET text_content=?1 WHERE id=?2", {first, chapter_id}));
      QLM_TRY(db.execute(
          "INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
          "VALUES (?1,?2,?3,?4,?5,?6,'split')",
          {new_id, s.project_id, int64_t{0}, s.title + " (cont.)", s.title + " continued", second}));
      // The continuation goes right after its source in the current order; renumbering by
      // title alone could put another chapter of the same number between them.
      auto pos = std::find(order.begin(), order.end(), chapter_id);
      order.insert(pos == order.end() ? pos : pos + 1, new_id);
      return assign_numbers(db, order);
    }));
    project_id = s.project_id;
  }
  return load_chapters(state, project_id);
}

}  // namespace qlm
