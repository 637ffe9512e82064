// Records as the back end answers them (snake_case keys). Every field an answer carries is
// named here: tests/commands/answer_types_test.py checks the back end's answers against
// these types (a field missing, of another type, or not named fails).

export type ProjectType = "book" | "show" | "conversation";

export interface Project {
  id: string;
  title: string;
  author: string;
  source_path: string | null;
  source_format: string | null;
  status: string;
  output_dir: string | null;
  project_type: string;
  source_book_id: string | null;
  created_at: string;
  updated_at: string;
}

/** A chapter's state as the back end stores it (src/db/chapter.cpp's texts; a test keeps the two lists alike). */
export type ChapterState =
  "imported" | "split" | "generating" | "generated" | "mastered" | "qc_pass" | "qc_fail";

export interface Chapter {
  id: string;
  project_id: string;
  chapter_number: number;
  title: string;
  spoken_header: string;
  text_content: string;
  state: ChapterState;
  audio_raw_path: string | null;
  audio_master_path: string | null;
  duration_seconds: number | null;
  voice_id: string | null;
  audio_voice_id: string | null;
  previous_audio_raw_path: string | null;
  previous_audio_master_path: string | null;
  previous_duration_seconds: number | null;
  previous_voice_id: string | null;
}

/** A chapter just narrated; `speech_warning` says that a fallback voice read it instead of the voice engine, and why. */
export interface NarratedChapter extends Chapter {
  speech_warning?: string;
}

export interface Voice {
  id: string;
  name: string;
  source: string;
  engine: string;
  is_stock: boolean;
  sample_path: string | null;
  created_at: string;
  consent_confirmed_at: string | null;
}

export interface AppSettings {
  output_dir: string;
  default_channels: string;
  target_rms_db: number;
  peak_ceiling_db: number;
  noise_floor_db: number;
  llm_model_path: string | null;
  tts_model: string;
  use_gpu: boolean;
  sidecar_port: number;
  helvaner_base_url: string | null;
  helvaner_api_key: string | null;
  helvaner_model: string | null;
  feed_media_base_url: string | null;
  feed_disclosure: string | null;
  last_project_id: string | null;
  normalize_text: boolean;
}

export interface ModelStatus {
  llm_installed: boolean;
  llm_path?: string | null;
  tts_nano_installed: boolean;
  tts_turbo_installed: boolean;
  ffmpeg_available: boolean;
  models_dir: string;
  helvaner_configured: boolean;
  speech_available: boolean;
  neural_engine_dir: string;
  llm_preferred?: string | null;
  tts_engine?: string | null;
  supports_cloning: boolean;
  tts_device?: string | null;
  neural_engine_installed: boolean;
  kokoro_installed?: boolean;
  engine_starting: boolean;
  python_available?: string | null;
  ffmpeg_bundled?: boolean;
  ffmpeg_path?: string | null;
  ffmpeg_version?: string | null;
  llama_available?: boolean;
  llama_bundled?: boolean;
  llm_model_name?: string | null;
  asr_available?: boolean;
  asr_engine?: string | null;
  /** Why the voice engine does not run as set (its port taken, a failed start). */
  engine_note?: string | null;
  asr_message: string | null;
}

export interface MachineCheck {
  apple_silicon: boolean;
  /** Who made the processor ("AMD", "Intel", "ARM", …); absent from older programs. */
  cpu_maker?: string;
  ram_bytes: number;
  free_disk_bytes: number | null;
  install_problems: string[];
  warnings: string[];
}

export interface LlmStatus {
  preferred?: string | null;
  local_available?: boolean;
  cloud_configured?: boolean;
  helvaner_base_url?: string | null;
  helvaner_model?: string | null;
}

/** A "work-progress" event: how far a chapter's narration, mastering or check (or a book's mastering) is. */
export interface WorkProgress {
  work: "narration" | "mastering" | "check";
  /** The chapter's id (the project's for a book's mastering). */
  id: string;
  /** The check's stages: the recording heard, missed stretches heard again, missing sentences confirmed. */
  stage: "speaking" | "mastering" | "checking" | "relistening" | "confirming";
  /** The fraction of the stage's audio done, 0 to 1. */
  fraction: number;
}

export interface ModelDownloadPayload {
  key: string;
  label: string;
  received_bytes: number;
  total_bytes: number;
  done: boolean;
  error: string | null;
}

export interface StudioLexiconEntry {
  id: string;
  word: string;
  ipa_or_respell: string;
  updated_at?: string;
}

export interface StudioCastEntry {
  id: string;
  speaker: string;
  voice_id: string;
  voice_name: string | null;
  updated_at?: string;
}

export interface StudioConsentEntry {
  voice_id: string;
  voice_name: string;
  consent_confirmed_at: string | null;
}

export interface StudioQcRow {
  project_id?: string;
  project_title: string;
  chapter_id: string;
  chapter_number?: number;
  chapter_title: string;
  mean_wer: number | null;
  keep_best_wer: number | null;
  keep_best_take: number | null;
  failing_span_count: number;
  names_wrong?: number;
  flags: string[];
  failed_names: string[];
  summary: string;
  created_at?: string;
}

export interface StudioLibrary {
  lexicon: StudioLexiconEntry[];
  cast: StudioCastEntry[];
  qc_history: StudioQcRow[];
  failed_names?: string[];
  consent: StudioConsentEntry[];
  lock_in_note: string;
}

export interface CastAssignment {
  id: string;
  project_id: string;
  speaker: string;
  voice_id: string;
}

// The optional members are left out of the answer when absent (an empty
// `not_included` too), so each may be missing.
export interface ExportResult {
  export_dir: string;
  /** The store packs written, by folder name. */
  packs: string[];
  acx_policy_warned: boolean;
  wide_zip?: string | null;
  evidence_path?: string | null;
  not_included?: string[];
  names_miss?: string | null;
}

export interface Episode {
  id: string;
  project_id: string;
  episode_number: number;
  title: string;
  state: string;
  script_json: string;
  audio_path: string | null;
  duration_seconds: number | null;
  publish_at: string | null;
  provenance: string;
  created_at: string;
  updated_at: string;
}

export interface ConversationScript {
  id: string;
  project_id: string;
  title: string;
  angle: string;
  script_json: string;
  target_minutes: number | null;
  method?: string | null;
  warning?: string | null;
  state: string;
  created_at: string;
  updated_at: string;
}

export interface RoyaltyParty {
  id: string;
  project_id: string;
  name: string;
  voice_id: string | null;
  contract_type: string;
  split_percent: number;
  pfh_rate: number | null;
}

/** A stored party, with the warning its project's royalty-share splits give, if any. */
export interface SavedRoyaltyParty extends RoyaltyParty {
  warning?: string;
}

export interface RoyaltyLine {
  party_id: string;
  party_name: string;
  contract_type: string;
  finished_hours: number;
  amount: number;
  notes: string;
}

export interface RoyaltyReport {
  project_id: string;
  project_title: string;
  total_finished_hours: number;
  lines: RoyaltyLine[];
}

export interface ComplianceItem {
  id: string;
  category: string;
  label: string;
  status: string;
  detail: string;
}

export interface AudioQcReport {
  id: string;
  audio_file_id: string;
  path: string;
  rms_db: number;
  peak_db: number;
  noise_floor_db: number;
  sample_rate: number;
  bitrate: number;
  is_cbr: boolean;
  channels: number;
  duration_seconds: number;
  file_size_bytes: number;
  head_silence_seconds: number;
  tail_silence_seconds: number;
  issues: string[];
  passed: boolean;
}

export interface FaithfulnessReport {
  project_id: string;
  summary: string;
  asr_available: boolean;
  /** Left out when nothing failed to run. */
  asr_error?: string;
  chapters: ChapterCheck[];
}

export interface UpdateCheckResult {
  current_version: string;
  latest_version: string | null;
  download_url: string | null;
  update_available: boolean;
  message: string;
}

export interface FileDropEvent {
  type: "enter" | "over" | "drop" | "leave";
  paths: string[];
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: DialogFilter[];
}

/** The back end's judgement of a voice sample (a recording or a chosen file). */
export interface VoiceSampleCheck {
  path: string;
  duration_seconds: number;
  rms_db: number | null;
  peak_db: number | null;
  noise_floor_db: number | null;
  speech_seconds: number;
  usable: boolean;
  issues: string[];
  advice: string[];
  raw_rms_db: number | null;
  gain_db: number;
  input_device: string | null;
  verdict: string;
}

/** A clone audition of a take: the file the engine wrote and the passage it read. */
export interface ClonePreview {
  path: string;
  cloned: boolean;
  engine: string;
  duration_seconds: number;
  spoken_text: string;
}

export interface AudioInputDevice {
  index: number;
  name: string;
  likely_virtual: boolean;
}

export interface Pronunciation {
  id: string;
  project_id: string;
  word: string;
  ipa_or_respell: string;
  /** "project" for the book's own spelling, "studio" for the library's. */
  source: string;
}

export interface NameCandidate {
  word: string;
  /** Empty when the name database does not know the name. */
  phonetic: string;
  origin: string;
  confidence?: number;
  bucket?: string;
  audio_path?: string | null;
  /** How often the book writes the name. */
  count?: number;
}

export interface NameScan {
  known: NameCandidate[];
  unknown: NameCandidate[];
  already_in_lexicon: NameCandidate[];
}

export interface FlaggedWordCheck {
  word: string;
  match_ok: boolean | null;
  asr_text: string | null;
  dictionary: string | null;
  audio_path: string | null;
  notes: string;
}

export interface FlaggedWordsReport {
  words: FlaggedWordCheck[];
  asr_available: boolean;
  asr_error: string | null;
}

export interface EvolutionHypothesis {
  hypothesis_id: string;
  description: string;
  category: string;
  baseline_wer: number;
  expected_wer: number;
  test_status: string;
}

export interface EvolutionReport {
  current_cycle?: number;
  hypotheses: EvolutionHypothesis[];
  applied: string[];
  path?: string | null;
}

/** A project's chapters as the split left them, with what it found around them. */
export interface ChapterSplit {
  chapters: Chapter[];
  opening_credits: string;
  closing_credits: string;
  speakers: string[];
  /** How the chapters were found (the language model's way, or the rule-based split). */
  method: string;
}

/** One passage of a chapter, as the chapter's narration works through it. */
export interface Span {
  id: string;
  chapter_id: string;
  span_index: number;
  text_content: string;
  speaker: string | null;
  voice_id: string | null;
  audio_path: string | null;
  state: string;
}

/** A lexicon word the check listened for in a passage. */
export interface LexiconHit {
  word: string;
  expected_respell: string;
  heard: boolean;
}

/** One passage's result in a chapter's manuscript check. */
export interface SpanCheck {
  span_id: string;
  span_index: number;
  wer: number | null;
  passed: boolean;
  fail_reasons: string[];
  missing_sentences: string[];
  missing_sentence_at: (number | null)[];
  lexicon_hits: LexiconHit[];
  transcript?: string;
}

/** A chapter's manuscript check; `title` is empty in a fresh check's answer. */
export interface ChapterCheck {
  chapter_id: string;
  chapter_number: number;
  title: string;
  summary: string;
  mean_wer: number | null;
  failing_span_count: number;
  names_wrong: number;
  missing_sentence_count: number;
  passed: boolean;
  asr_engine?: string;
  asr_error?: string;
  /** The engine that read the checked recording ("system voice" or "test tone" when a fallback did). */
  tts_engine?: string;
  spans: SpanCheck[];
}

/** A stretch of the manuscript for listening, paragraph by paragraph. */
export interface ListenSection {
  title: string;
  paragraphs: string[];
}

/** The passage a user reads aloud to record a voice of their own. */
export interface EnrolmentScript {
  script: string;
  target_seconds: number;
  minimum_seconds: number;
}

/** Where the podcast feed was written and what went into it. */
/** An episode or chapter the feed did not publish, and why. */
export interface FeedLeftOut {
  id: string;
  title: string;
  reason: string;
}

export interface FeedExport {
  feed_path: string;
  folder: string;
  files_copied: number;
  media_base_url: string;
  /** Items written into feed.xml. */
  items: number;
  left_out: FeedLeftOut[];
  /** What keeps the feed from being served as written: the address to set, or no audio. */
  warning?: string;
}

/** How many studio entries were copied into a project. */
export interface StudioImportCounts {
  lexicon_copied: number;
  cast_copied: number;
}
