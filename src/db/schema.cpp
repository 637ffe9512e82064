#include "db/schema.hpp"

#include <span>
#include <string>

#include "db/row.hpp"

namespace qlm::db {
namespace {

// The first tables. Every statement of a migration is safe to run again on tables that
// exist (IF NOT EXISTS), so a store from before the numbering can be brought up by them.
const char* const kFirstTables = R"SQL(
CREATE TABLE IF NOT EXISTS settings (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS projects (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  author TEXT NOT NULL DEFAULT '',
  source_path TEXT,
  source_format TEXT,
  status TEXT NOT NULL DEFAULT 'imported',
  output_dir TEXT,
  opening_credits TEXT NOT NULL DEFAULT '',
  closing_credits TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS chapters (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  chapter_number INTEGER NOT NULL,
  title TEXT NOT NULL,
  spoken_header TEXT NOT NULL DEFAULT '',
  text_content TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'imported',
  audio_raw_path TEXT,
  audio_master_path TEXT,
  duration_seconds REAL,
  voice_id TEXT,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS spans (
  id TEXT PRIMARY KEY,
  chapter_id TEXT NOT NULL,
  span_index INTEGER NOT NULL,
  text_content TEXT NOT NULL,
  speaker TEXT,
  voice_id TEXT,
  audio_path TEXT,
  state TEXT NOT NULL DEFAULT 'pending',
  FOREIGN KEY(chapter_id) REFERENCES chapters(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS voices (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  source TEXT NOT NULL,
  engine TEXT NOT NULL,
  sample_path TEXT,
  is_stock INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS cast_assignments (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  speaker TEXT NOT NULL,
  voice_id TEXT NOT NULL,
  UNIQUE(project_id, speaker),
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE,
  FOREIGN KEY(voice_id) REFERENCES voices(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS audio_files (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  chapter_id TEXT,
  kind TEXT NOT NULL,
  path TEXT NOT NULL,
  duration_seconds REAL,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS qc_reports (
  id TEXT PRIMARY KEY,
  audio_file_id TEXT NOT NULL,
  path TEXT NOT NULL,
  rms_db REAL NOT NULL,
  peak_db REAL NOT NULL,
  noise_floor_db REAL NOT NULL,
  sample_rate INTEGER NOT NULL,
  bitrate INTEGER NOT NULL,
  is_cbr INTEGER NOT NULL,
  channels INTEGER NOT NULL,
  duration_seconds REAL NOT NULL,
  file_size_bytes INTEGER NOT NULL,
  head_silence_seconds REAL NOT NULL,
  tail_silence_seconds REAL NOT NULL,
  passed INTEGER NOT NULL,
  issues_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS royalty_parties (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  name TEXT NOT NULL,
  voice_id TEXT,
  contract_type TEXT NOT NULL,
  split_percent REAL NOT NULL DEFAULT 0,
  pfh_rate REAL,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS pronunciations (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  word TEXT NOT NULL,
  ipa_or_respell TEXT NOT NULL,
  UNIQUE(project_id, word),
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS jobs (
  id TEXT PRIMARY KEY,
  project_id TEXT,
  kind TEXT NOT NULL,
  status TEXT NOT NULL,
  detail TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS episodes (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  episode_number INTEGER NOT NULL,
  title TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'draft',
  script_json TEXT NOT NULL DEFAULT '{}',
  audio_path TEXT,
  duration_seconds REAL,
  publish_at TEXT,
  provenance TEXT NOT NULL DEFAULT 'you',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS conversation_scripts (
  id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  title TEXT NOT NULL,
  angle TEXT NOT NULL DEFAULT 'spoiler-free',
  target_minutes INTEGER NOT NULL DEFAULT 12,
  script_json TEXT NOT NULL DEFAULT '{}',
  method TEXT NOT NULL DEFAULT 'heuristic',
  state TEXT NOT NULL DEFAULT 'draft',
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE
);
)SQL";

// The manuscript check's records and the studio library.
const char* const kCheckAndLibraryTables = R"SQL(
CREATE TABLE IF NOT EXISTS chapter_qc (
  chapter_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  transcript TEXT NOT NULL DEFAULT '',
  mean_wer REAL,
  failing_span_count INTEGER NOT NULL DEFAULT 0,
  names_wrong INTEGER NOT NULL DEFAULT 0,
  missing_sentence_count INTEGER NOT NULL DEFAULT 0,
  summary TEXT NOT NULL DEFAULT '',
  asr_engine TEXT,
  asr_error TEXT,
  tts_engine TEXT,
  tts_device TEXT,
  voice_id TEXT,
  voice_name TEXT,
  consent_confirmed_at TEXT,
  model_hash TEXT,
  created_at TEXT NOT NULL,
  FOREIGN KEY(chapter_id) REFERENCES chapters(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS span_qc (
  span_id TEXT PRIMARY KEY,
  chapter_id TEXT NOT NULL,
  project_id TEXT NOT NULL,
  span_index INTEGER NOT NULL,
  transcript TEXT NOT NULL DEFAULT '',
  wer REAL,
  missing_sentences_json TEXT NOT NULL DEFAULT '[]',
  lexicon_hits_json TEXT NOT NULL DEFAULT '[]',
  passed INTEGER NOT NULL DEFAULT 0,
  fail_reasons_json TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  FOREIGN KEY(span_id) REFERENCES spans(id) ON DELETE CASCADE
);
CREATE TABLE IF NOT EXISTS studio_lexicon (
  id TEXT PRIMARY KEY,
  word TEXT NOT NULL,
  ipa_or_respell TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS studio_lexicon_word ON studio_lexicon(word COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS studio_cast (
  id TEXT PRIMARY KEY,
  speaker TEXT NOT NULL,
  voice_id TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  FOREIGN KEY(voice_id) REFERENCES voices(id) ON DELETE CASCADE
);
CREATE UNIQUE INDEX IF NOT EXISTS studio_cast_speaker ON studio_cast(speaker COLLATE NOCASE);
CREATE TABLE IF NOT EXISTS studio_qc (
  chapter_id TEXT PRIMARY KEY,
  project_id TEXT NOT NULL,
  project_title TEXT NOT NULL,
  chapter_number INTEGER NOT NULL,
  chapter_title TEXT NOT NULL,
  mean_wer REAL,
  keep_best_wer REAL,
  keep_best_take INTEGER,
  failing_span_count INTEGER NOT NULL DEFAULT 0,
  names_wrong INTEGER NOT NULL DEFAULT 0,
  flags_json TEXT NOT NULL DEFAULT '[]',
  failed_names_json TEXT NOT NULL DEFAULT '[]',
  summary TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL
);
)SQL";

// Two lookups that every start and every chapter list make would otherwise read the whole
// chapters table: the project's chapters in order, and the recordings that still lack
// their recorded voice (a partial index, so it stays empty once backfilled).
const char* const kChapterIndexes =
    "CREATE INDEX IF NOT EXISTS chapters_project_number ON chapters(project_id, chapter_number);"
    "CREATE INDEX IF NOT EXISTS chapters_unvoiced_recordings ON chapters(id) "
    "WHERE audio_voice_id IS NULL AND audio_raw_path IS NOT NULL;";

// Which manuscript format a project's chapters were split from: chapters split from a web
// page keep the project unpublishable after another manuscript is imported, until a split
// replaces them. A store's existing chapters came from the source it holds now.
const char* const kChaptersSourceFormat =
    "ALTER TABLE projects ADD COLUMN chapters_source_format TEXT;"
    "UPDATE projects SET chapters_source_format = source_format "
    "WHERE EXISTS (SELECT 1 FROM chapters WHERE chapters.project_id = projects.id);";

struct AddedColumn {
  const char* table;
  const char* column;
  const char* definition;
};

constexpr AddedColumn kProjectKindAndConsent[] = {
    {"projects", "project_type", "TEXT NOT NULL DEFAULT 'book'"},
    {"projects", "source_book_id", "TEXT"},
    {"voices", "consent_confirmed_at", "TEXT"},
};
constexpr AddedColumn kMissingAt[] = {
    {"span_qc", "missing_at_json", "TEXT NOT NULL DEFAULT '[]'"},
};
constexpr AddedColumn kRecordedVoiceAndPreviousVersion[] = {
    {"chapters", "audio_voice_id", "TEXT"},
    {"chapters", "previous_audio_raw_path", "TEXT"},
    {"chapters", "previous_audio_master_path", "TEXT"},
    {"chapters", "previous_duration_seconds", "REAL"},
    {"chapters", "previous_voice_id", "TEXT"},
};

constexpr AddedColumn kTextChangedTime[] = {
    {"chapters", "text_changed_ns", "INTEGER"},
};

constexpr AddedColumn kHeardHeaderLength[] = {
    {"chapter_qc", "header_seconds", "REAL"},
};

// One step of the schema: statements to run, then columns to add, in that order.
struct Migration {
  int number;
  const char* statements;  // nullptr for none
  std::span<const AddedColumn> columns;
};

// In the order they were made; a new migration takes the next number and goes last.
const Migration kMigrations[] = {
    {1, kFirstTables, {}},                           // settings, projects, chapters ... scripts
    {2, nullptr, kProjectKindAndConsent},            // shows and books, voice consent
    {3, kCheckAndLibraryTables, {}},                 // the manuscript check, the studio library
    {4, nullptr, kMissingAt},                        // where missed sentences were
    {5, nullptr, kRecordedVoiceAndPreviousVersion},  // the recorded voice, the previous version
    {6, kChapterIndexes, {}},                        // the chapter lookups
    {7, kChaptersSourceFormat, {}},                  // where the chapters were split from
    {8, nullptr, kTextChangedTime},                  // when a chapter's text last changed
    {9, nullptr, kHeardHeaderLength},                // how long the spoken header lasted as heard
};
static_assert(std::size(kMigrations) == kSchemaVersion, "kSchemaVersion is the number of the last migration");

Result<bool> has_column(Connection& c, const AddedColumn& col) REQUIRES(c) {
  bool found = false;
  QLM_TRY(c.query("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2",
                  {std::string(col.table), std::string(col.column)}, [&](Statement&) { found = true; }));
  return found;
}

// Applies the migration's steps. For a store from before the numbering (`adopting`) each
// column is added only when the table lacks it; otherwise every step must succeed.
Status apply(Connection& c, const Migration& m, bool adopting) REQUIRES(c) {
  if (m.statements) QLM_TRY(c.exec_batch(m.statements));
  for (const AddedColumn& col : m.columns) {
    if (adopting && QLM_TRY(has_column(c, col))) continue;
    QLM_TRY(c.exec_batch(std::string("ALTER TABLE ") + col.table + " ADD COLUMN " + col.column + " " + col.definition));
  }
  return {};
}

Status record_version(Connection& c, int number) REQUIRES(c) {
  // A pragma takes no parameters; the number is one of ours.
  return c.exec_batch("PRAGMA user_version = " + std::to_string(number));
}

}  // namespace

Result<int> schema_version(Connection& c) REQUIRES(c) {
  return c.query_row("PRAGMA user_version", {}, [](Row row) { return row.i32(0); });
}

Status migrate_schema(Connection& c) REQUIRES(c) {
  const int at = QLM_TRY(schema_version(c));
  if (at == 0) {
    const bool has_tables = QLM_TRY(c.query_row("SELECT EXISTS (SELECT 1 FROM sqlite_master WHERE type = 'table')", {},
                                                [](Row row) { return row.flag(0); }));
    if (has_tables) {
      // A store written before the migrations were numbered: which of them it has is read
      // off its tables and columns this once, and the last number is recorded.
      return transaction(c, [&](Connection& db) REQUIRES(db) -> Status {
        for (const Migration& m : kMigrations) QLM_TRY(apply(db, m, true));
        return record_version(db, kSchemaVersion);
      });
    }
  }
  for (const Migration& m : kMigrations) {
    if (m.number <= at) continue;
    QLM_TRY(transaction(c, [&](Connection& db) REQUIRES(db) -> Status {
      QLM_TRY(apply(db, m, false));
      return record_version(db, m.number);
    }));
  }
  return {};
}

}  // namespace qlm::db
