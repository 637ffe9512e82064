#include "db/schema.hpp"

namespace qlm::db {

const char* const kSchemaGroup1 = R"SQL(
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

const char* const kSchemaGroup2 = R"SQL(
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

}  // namespace qlm::db
