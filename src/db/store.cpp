#include "db/store.hpp"

#include <fcntl.h>

#include <spdlog/spdlog.h>

#include "db/row.hpp"
#include "db/schema.hpp"
#include "platform/credentials.hpp"
#include "util/fd.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

using db::Connection;

// The numbered migrations (db/schema), then the backfills and the history seed, which run
// at every open since rows written later may need them too.
Status migrate(Connection& c) REQUIRES(c) {
  QLM_TRY(db::migrate_schema(c));
  // Backfills and the history seed may fail without stopping the open.
  (void)c.execute(
      "UPDATE chapters SET audio_voice_id = (SELECT q.voice_id FROM chapter_qc q WHERE q.chapter_id = chapters.id) "
      "WHERE audio_voice_id IS NULL AND audio_raw_path IS NOT NULL");
  (void)c.execute(
      "UPDATE chapters SET audio_voice_id = COALESCE(voice_id, (SELECT a.voice_id FROM cast_assignments a "
      "WHERE a.project_id = chapters.project_id AND a.speaker = 'Narrator' COLLATE NOCASE)) "
      "WHERE audio_voice_id IS NULL AND audio_raw_path IS NOT NULL");
  (void)c.execute(
      "INSERT OR IGNORE INTO studio_qc (chapter_id, project_id, project_title, chapter_number, chapter_title, "
      "mean_wer, failing_span_count, names_wrong, flags_json, failed_names_json, summary, created_at) "
      "SELECT q.chapter_id, q.project_id, p.title, c.chapter_number, c.title, q.mean_wer, q.failing_span_count, "
      "q.names_wrong, '[]', '[]', q.summary, q.created_at FROM chapter_qc q "
      "JOIN projects p ON p.id = q.project_id JOIN chapters c ON c.id = q.chapter_id");
  return {};
}

// The four stock voices, seeded together: a failure part-way leaves none, so the next
// start seeds the full set again.
Status seed_stock_voices(Connection& c) REQUIRES(c) {
  int64_t count = QLM_TRY(c.query_row("SELECT COUNT(*) AS stock_count FROM voices WHERE is_stock = 1", {},
                                      [](db::Row r) { return r.converted_int64("stock_count"); }));
  if (count > 0) return {};
  std::string now = now_rfc3339();
  return db::transaction(c, [&](Connection& db) REQUIRES(db) -> Status {
    for (const char* name : {"Narrator Neutral", "Narrator Warm", "Character Bright", "Character Deep"}) {
      QLM_TRY(db.execute(
          "INSERT INTO voices (id, name, source, engine, sample_path, is_stock, created_at) "
          "VALUES (?1, ?2, ?3, 'chatterbox', NULL, 1, ?4)",
          {new_uuid(), std::string(name), std::string("stock"), now}));
    }
    return {};
  });
}

struct LoadedSettings {
  AppSettings settings;
  bool from_row = false;
  bool row_had_key = false;
};

LoadedSettings load_settings_row(Connection& c, const std::filesystem::path& data_dir) REQUIRES(c) {
  LoadedSettings out;
  auto text = c.query_row("SELECT value FROM settings WHERE key = 'app'", {},
                          [](db::Row r) -> Result<std::optional<std::string>> {
                            const int col = QLM_TRY(r.column("value"));
                            if (r.statement().column_type(col) != SQLITE_TEXT) return std::nullopt;
                            return r.statement().text(col);
                          });
  if (text && *text) {
    if (auto parsed = settings_from_text(**text)) {
      out.settings = std::move(*parsed);
      out.from_row = true;
      out.row_had_key = out.settings.helvaner_api_key.has_value();
      return out;
    }
  }
  out.settings = default_settings(data_dir);
  return out;
}

// A folder made by an older version, by hand or restored from a backup may be open to
// other users; it holds the user's voice recordings and the store. Only ever narrowed, and
// said in the log, since the user may have loosened it on purpose.
void make_store_private(const std::filesystem::path& data_dir) {
  auto tighten = [](const std::filesystem::path& p, unsigned mode) {
    auto old_bits = tighten_mode(p, mode);
    if (!old_bits) {
      spdlog::warn("cannot make {} private: {}", p.string(), old_bits.error().what());
    } else if (*old_bits) {
      spdlog::info("made {} private: permissions {:04o} tightened to {:04o}", p.string(), **old_bits, **old_bits & mode);
    }
  };
  tighten(data_dir, 0700);
  // A new store starts private: SQLite would create it 0644, and its companions after it.
  // Nothing has the file open yet, so this descriptor holds no lock that closing could drop.
  UniqueFd fresh(::open((data_dir / kStoreFileName).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  for (const char* ending : kStoreFileEndings) tighten(data_dir / (std::string(kStoreFileName) + ending), 0600);
}

}  // namespace

Result<std::unique_ptr<AppState>> open_database(const std::filesystem::path& data_dir, Config config) {
  // The data folder holds the user's voice recordings: private to the user.
  QLM_TRY(create_dir_all(data_dir, 0700));
  // Before the open: SQLite gives the files it creates beside the store the store's mode.
  make_store_private(data_dir);
  Connection conn = QLM_TRY(Connection::open((data_dir / kStoreFileName).string()));

  auto state = std::make_unique<AppState>();
  state->config = std::move(config);
  state->data_dir = data_dir;
  {
    DbLock lk(*state);
    state->db = std::move(conn);
    QLM_TRY(state->db.exec_batch("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;"));
    QLM_TRY(migrate(state->db));
  }
  {
    DbLock lk(*state);
    QLM_TRY(seed_stock_voices(state->db));
  }
  LoadedSettings loaded;
  {
    DbLock lk(*state);
    loaded = load_settings_row(state->db, data_dir);
  }
  // An output folder kept by a version from before folders had to be full paths: said once
  // in the log, and the folder now read is saved in its place.
  const std::optional<std::string> folder_note = loaded.from_row ? settle_stored_output_dir(loaded.settings, data_dir)
                                                                 : std::nullopt;
  if (folder_note) spdlog::warn("{}", *folder_note);
  if (!loaded.from_row) {
    if (auto r = save_settings(*state, loaded.settings); !r) spdlog::warn("saving default settings failed: {}", r.error().what());
  } else if (folder_note && !loaded.row_had_key) {
    if (auto r = save_settings(*state, loaded.settings); !r)
      spdlog::warn("saving the output folder failed: {}", r.error().what());
  } else if (loaded.row_had_key) {
    // A key left in the row by an older version moves to the credential store now.
    if (auto r = save_settings(*state, loaded.settings); !r) spdlog::warn("moving the gateway key failed: {}", r.error().what());
  }
  if (!loaded.settings.helvaner_api_key) {
    if (auto key = platform::credential_get(state->config.memory_credentials); key && *key)
      loaded.settings.helvaner_api_key = **key;
  }
  {
    std::lock_guard lk(state->settings_lock);
    state->settings = std::move(loaded.settings);
  }

  for (const char* sub : {"models", "projects", "voices", "exports"}) QLM_TRY(create_dir_all(data_dir / sub));
  return state;
}

Status save_settings(AppState& state, const AppSettings& settings) {
  if (settings.helvaner_api_key) {
    QLM_TRY(platform::credential_set(*settings.helvaner_api_key, state.config.memory_credentials));
  } else if (auto r = platform::credential_remove(state.config.memory_credentials); !r) {
    // With no credential store on this machine there is no key to remove either; that must
    // not stop every other setting from being saved. A key to store still fails the save:
    // it never goes anywhere in the clear.
    spdlog::debug("credential store not reachable while removing the gateway key: {}", r.error().what());
  }
  Json stored = settings_to_json(settings);
  stored["helvaner_api_key"] = nullptr;
  std::string text = json_dump(stored);
  DbLock lk(state);
  QLM_TRY(state.db.execute(
      "INSERT INTO settings (key, value) VALUES ('app', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value", {text}));
  return {};
}

void change_setting(AppState& state, const std::function<bool(AppSettings&)>& change) {
  std::lock_guard lk(state.settings_lock);
  if (!change(state.settings)) return;
  if (auto r = save_settings(state, state.settings); !r) spdlog::warn("saving settings failed: {}", r.error().what());
}

}  // namespace qlm
