#include "db/chapter.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <unordered_set>

#include "db/row.hpp"
#include "util/json.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

const std::string kSelectChapters = std::string("SELECT ") + kChapterColumns + " FROM chapters";

// ---- JSON reader ----------------------------------------------------------------------

enum class Kind { Text, I32, OptText, OptF64 };
struct Field {
  const char* name;
  Kind kind;
};
constexpr std::array<Field, 16> kFields = {{
    {"id", Kind::Text},
    {"project_id", Kind::Text},
    {"chapter_number", Kind::I32},
    {"title", Kind::Text},
    {"spoken_header", Kind::Text},
    {"text_content", Kind::Text},
    {"state", Kind::Text},
    {"audio_raw_path", Kind::OptText},
    {"audio_master_path", Kind::OptText},
    {"duration_seconds", Kind::OptF64},
    {"voice_id", Kind::OptText},
    {"audio_voice_id", Kind::OptText},
    {"previous_audio_raw_path", Kind::OptText},
    {"previous_audio_master_path", Kind::OptText},
    {"previous_duration_seconds", Kind::OptF64},
    {"previous_voice_id", Kind::OptText},
}};

std::string invalid_type(const nlohmann::json& v, const char* wanted) {
  return "invalid type: " + describe_json_value(v) + ", expected " + wanted;
}

// Checks one present value against its field's kind; the reader's message on a mismatch.
Status check_value(const Field& f, const nlohmann::json& v) {
  switch (f.kind) {
    case Kind::Text:
      if (!v.is_string()) return fail(invalid_type(v, "a string"));
      return {};
    case Kind::OptText:
      if (!v.is_null() && !v.is_string()) return fail(invalid_type(v, "a string"));
      return {};
    case Kind::OptF64:
      if (!v.is_null() && !v.is_number()) return fail(invalid_type(v, "f64"));
      return {};
    case Kind::I32: {
      bool in_range = false;
      if (v.is_number_unsigned()) {
        in_range = v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
      } else if (v.is_number_integer()) {
        auto n = v.get<int64_t>();
        in_range = n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max();
      } else {
        return fail(invalid_type(v, "i32"));
      }
      if (!in_range) return fail("invalid value: integer `" + v.dump() + "`, expected i32");
      return {};
    }
  }
  return {};
}

std::optional<std::string> opt_text_of(const nlohmann::json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return v->get<std::string>();
}
std::optional<double> opt_f64_of(const nlohmann::json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return v->get<double>();
}

Chapter build(const std::array<const nlohmann::json*, 16>& v) {
  Chapter c;
  c.id = v[0]->get<std::string>();
  c.project_id = v[1]->get<std::string>();
  c.chapter_number = static_cast<int32_t>(v[2]->get<int64_t>());
  c.title = v[3]->get<std::string>();
  c.spoken_header = v[4]->get<std::string>();
  c.text_content = v[5]->get<std::string>();
  c.state = v[6]->get<std::string>();
  c.audio_raw_path = opt_text_of(v[7]);
  c.audio_master_path = opt_text_of(v[8]);
  c.duration_seconds = opt_f64_of(v[9]);
  c.voice_id = opt_text_of(v[10]);
  c.audio_voice_id = opt_text_of(v[11]);
  c.previous_audio_raw_path = opt_text_of(v[12]);
  c.previous_audio_master_path = opt_text_of(v[13]);
  c.previous_duration_seconds = opt_f64_of(v[14]);
  c.previous_voice_id = opt_text_of(v[15]);
  return c;
}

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

// REQUIRES: db lock held.
Result<std::vector<std::string>> ids_in_number_order(db::Connection& db, const std::string& project_id) {
  std::vector<std::string> ids;
  auto r = db.query("SELECT id FROM chapters WHERE project_id=?1 ORDER BY chapter_number, title", {project_id},
                    [&](db::Statement& row) -> Status {
                      auto id = db::row_text(row, 0, "id");
                      if (!id) return fail(std::move(id.error()));
                      ids.push_back(std::move(*id));
                      return {};
                    });
  if (!r) return fail(std::move(r.error()));
  return ids;
}

// REQUIRES: db lock held.
Status assign_numbers(db::Connection& db, const std::vector<std::string>& ids) {
  auto st = db.prepare("UPDATE chapters SET chapter_number=?1 WHERE id=?2");
  if (!st) return fail(std::move(st.error()));
  int32_t k = 0;
  for (const auto& id : ids) {
    ++k;
    if (auto b = st->bind_all({static_cast<int64_t>(k), id}); !b) return b;
    if (auto s = st->step(); !s) return fail(std::move(s.error()));
    st->reset();
  }
  return {};
}

}  // namespace

Json chapter_to_json(const Chapter& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["project_id"] = c.project_id;
  j["chapter_number"] = c.chapter_number;
  j["title"] = c.title;
  j["spoken_header"] = c.spoken_header;
  j["text_content"] = c.text_content;
  j["state"] = c.state;
  j["audio_raw_path"] = json_opt(c.audio_raw_path);
  j["audio_master_path"] = json_opt(c.audio_master_path);
  j["duration_seconds"] = json_float(c.duration_seconds);
  j["voice_id"] = json_opt(c.voice_id);
  j["audio_voice_id"] = json_opt(c.audio_voice_id);
  j["previous_audio_raw_path"] = json_opt(c.previous_audio_raw_path);
  j["previous_audio_master_path"] = json_opt(c.previous_audio_master_path);
  j["previous_duration_seconds"] = json_float(c.previous_duration_seconds);
  j["previous_voice_id"] = json_opt(c.previous_voice_id);
  return j;
}

Json chapters_to_json(const std::vector<Chapter>& list) {
  Json out = Json::array();
  for (const auto& c : list) out.push_back(chapter_to_json(c));
  return out;
}

Result<Chapter> chapter_from_json(const nlohmann::json& value) {
  std::array<const nlohmann::json*, 16> slots{};
  if (value.is_array()) {
    if (value.size() != kFields.size())
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct Chapter with 16 elements");
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (auto ok = check_value(kFields[i], value[i]); !ok) return fail(std::move(ok.error()));
      slots[i] = &value[i];
    }
    return build(slots);
  }
  if (!value.is_object()) return fail(invalid_type(value, "struct Chapter"));
  // Values are judged in the order they arrive, missing fields afterwards in field order.
  for (auto it = value.begin(); it != value.end(); ++it) {
    for (size_t i = 0; i < kFields.size(); ++i) {
      if (it.key() != kFields[i].name) continue;
      if (auto ok = check_value(kFields[i], it.value()); !ok) return fail(std::move(ok.error()));
      slots[i] = &it.value();
      break;
    }
  }
  for (size_t i = 0; i < kFields.size(); ++i) {
    bool required = kFields[i].kind == Kind::Text || kFields[i].kind == Kind::I32;
    if (required && !slots[i]) return fail(std::string("missing field `") + kFields[i].name + "`");
  }
  return build(slots);
}

Result<Chapter> row_to_chapter(const db::Statement& row) {
  Chapter c;
  Status status;  // the first column error, if any
  auto text = [&](int col, std::string& out) {
    if (!status) return;
    auto v = db::row_text(row, col, kFields[col].name);
    if (!v) status = fail(std::move(v.error()));
    else out = std::move(*v);
  };
  auto opt = [&](int col, std::optional<std::string>& out) {
    if (!status) return;
    auto v = db::row_opt_text(row, col, kFields[col].name);
    if (!v) status = fail(std::move(v.error()));
    else out = std::move(*v);
  };
  auto real = [&](int col, std::optional<double>& out) {
    if (!status) return;
    auto v = db::row_opt_f64(row, col, kFields[col].name);
    if (!v) status = fail(std::move(v.error()));
    else out = *v;
  };
  text(0, c.id);
  text(1, c.project_id);
  if (status) {
    auto n = db::row_get_i32(row, 2, "chapter_number");
    if (!n) status = fail(std::move(n.error()));
    else c.chapter_number = *n;
  }
  text(3, c.title);
  text(4, c.spoken_header);
  text(5, c.text_content);
  text(6, c.state);
  opt(7, c.audio_raw_path);
  opt(8, c.audio_master_path);
  real(9, c.duration_seconds);
  opt(10, c.voice_id);
  opt(11, c.audio_voice_id);
  opt(12, c.previous_audio_raw_path);
  opt(13, c.previous_audio_master_path);
  real(14, c.previous_duration_seconds);
  opt(15, c.previous_voice_id);
  if (!status) return fail(std::move(status.error()));
  return c;
}

Result<Chapter> get_chapter(db::Connection& db, const std::string& chapter_id) {
  auto st = db.prepare(kSelectChapters + " WHERE id=?1");
  if (!st) return fail(std::move(st.error()));
  if (auto b = st->bind_all({chapter_id}); !b) return fail(std::move(b.error()));
  auto more = st->step();
  if (!more) return fail(std::move(more.error()));
  if (!*more) return fail(AppError::db(db::kNoRows));
  return row_to_chapter(*st);
}

void apply_disk_checks(Chapter& c) {
  if (c.audio_raw_path && c.audio_master_path) {
    auto raw = file_modified_time(c.audio_raw_path);
    auto master = file_modified_time(c.audio_master_path);
    bool stale = !master || (raw && earlier(*master, *raw));
    if (stale) {
      c.audio_master_path.reset();
      if (c.state == "mastered" || c.state == "qc_pass" || c.state == "qc_fail") c.state = "generated";
    }
  }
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
  std::lock_guard lk(state.db_lock);
  auto r = state.db.query(kSelectChapters + " WHERE project_id=?1 ORDER BY chapter_number", {project_id},
                          [&](db::Statement& row) -> Status {
                            auto c = row_to_chapter(row);
                            if (!c) return fail(std::move(c.error()));
                            apply_disk_checks(*c);
                            out.push_back(std::move(*c));
                            return {};
                          });
  if (!r) return fail(std::move(r.error()));
  return out;
}

Status renumber_chapters(db::Connection& db, const std::string& project_id) {
  auto ids = ids_in_number_order(db, project_id);
  if (!ids) return fail(std::move(ids.error()));
  return assign_numbers(db, *ids);
}

Result<Chapter> update_chapter(AppState& state, const Chapter& submitted) {
  Result<Chapter> stored = fail("unreachable");
  {
    std::lock_guard lk(state.db_lock);
    stored = db::transaction(state.db, [&]() -> Result<Chapter> {
      auto changed = state.db.execute(
          "UPDATE chapters SET title=?1, spoken_header=?2, text_content=?3, state=?4, voice_id=?5 WHERE id=?6",
          {submitted.title, submitted.spoken_header, submitted.text_content, submitted.state,
           db::opt_text(submitted.voice_id), submitted.id});
      if (!changed) return fail(std::move(changed.error()));
      // An edit of a chapter that no longer exists must not look saved.
      if (*changed == 0) return fail(AppError::db(db::kNoRows));
      return get_chapter(state.db, submitted.id);
    });
  }
  if (!stored) return stored;
  apply_disk_checks(*stored);
  return stored;
}

Result<std::vector<Chapter>> merge_chapters(AppState& state, const std::string& project_id,
                                            const std::vector<std::string>& chapter_ids) {
  if (chapter_ids.size() < 2) return fail(kMergeTooFew);
  auto loaded = load_chapters(state, project_id);
  if (!loaded) return loaded;
  std::unordered_set<std::string> wanted(chapter_ids.begin(), chapter_ids.end());
  std::vector<Chapter> kept;
  for (auto& c : *loaded) {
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
    std::lock_guard lk(state.db_lock);
    auto r = db::transaction(state.db, [&]() -> Status {
      auto up = state.db.execute("UPDATE chapters SET text_content=?1, title=?2 WHERE id=?3",
                                 {merged, survivor.title, survivor.id});
      if (!up) return fail(std::move(up.error()));
      // Had the survivor gone since the load, deleting the others would lose their text.
      if (*up == 0) return fail(AppError::db(db::kNoRows));
      for (size_t i = 1; i < kept.size(); ++i) {
        auto del = state.db.execute("DELETE FROM chapters WHERE id=?1", {kept[i].id});
        if (!del) return fail(std::move(del.error()));
      }
      return renumber_chapters(state.db, project_id);
    });
    if (!r) return fail(std::move(r.error()));
  }
  return load_chapters(state, project_id);
}

Result<std::vector<Chapter>> split_chapter_at(AppState& state, const std::string& chapter_id, uint64_t char_offset) {
  std::string project_id;
  {
    std::lock_guard lk(state.db_lock);
    struct Source {
      std::string project_id, title, text;
    };
    auto src = state.db.query_row("SELECT project_id, title, chapter_number, text_content FROM chapters WHERE id=?1",
                                  {chapter_id}, [](db::Statement& row) -> Result<Source> {
                                    auto p = db::row_text(row, 0, "project_id");
                                    if (!p) return fail(std::move(p.error()));
                                    auto t = db::row_text(row, 1, "title");
                                    if (!t) return fail(std::move(t.error()));
                                    auto x = db::row_text(row, 3, "text_content");
                                    if (!x) return fail(std::move(x.error()));
                                    return Source{std::move(*p), std::move(*t), std::move(*x)};
                                  });
    if (!src) return fail(std::move(src.error()));
    if (!*src) return fail(std::move(src->error()));
    const Source& s = **src;

    // A cut inside a multi-byte character moves back to that character's start.
    size_t cut = char_offset >= s.text.size() ? s.text.size() : static_cast<size_t>(char_offset);
    cut = floor_char_boundary(s.text, cut);
    std::string first(unicode_trim(std::string_view(s.text).substr(0, cut)));
    std::string second(unicode_trim(std::string_view(s.text).substr(cut)));
    if (first.empty() || second.empty()) return fail(kSplitEmptySide);

    std::string new_id = new_uuid();
    auto r = db::transaction(state.db, [&]() -> Status {
      auto order = ids_in_number_order(state.db, s.project_id);
      if (!order) return fail(std::move(order.error()));
      auto up = state.db.execute("UPDATE chapters SET text_content=?1 WHERE id=?2", {first, chapter_id});
      if (!up) return fail(std::move(up.error()));
      auto ins = state.db.execute(
          "INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
          "VALUES (?1,?2,?3,?4,?5,?6,'split')",
          {new_id, s.project_id, int64_t{0}, s.title + " (cont.)", s.title + " continued", second});
      if (!ins) return fail(std::move(ins.error()));
      // The continuation goes right after its source in the current order; renumbering by
      // title alone could put another chapter of the same number between them.
      auto pos = std::find(order->begin(), order->end(), chapter_id);
      order->insert(pos == order->end() ? pos : pos + 1, new_id);
      return assign_numbers(state.db, *order);
    });
    if (!r) return fail(std::move(r.error()));
    project_id = s.project_id;
  }
  return load_chapters(state, project_id);
}

}  // namespace qlm
