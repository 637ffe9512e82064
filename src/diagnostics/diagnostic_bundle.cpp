#include "diagnostics/diagnostic_bundle.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "db/row.hpp"
#include "platform/machine.hpp"
#include "status/model_status.hpp"
#include "tts/installer.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/time.hpp"
#include "util/utf8_text.hpp"

namespace qlm::diagnostics {
namespace {

using SortedJson = nlohmann::json;  // std::map objects: keys come out in byte order

Result<SortedJson> opt_number(const db::Row& row, std::string_view name) {
  auto v = QLM_TRY(row.opt_f64(name));
  if (!v || !std::isfinite(*v)) return nullptr;
  return SortedJson(*v);
}

Result<SortedJson> opt_text(const db::Row& row, std::string_view name) {
  auto v = QLM_TRY(row.opt_text(name));
  if (!v) return nullptr;
  return SortedJson(*v);
}

Result<SortedJson> opt_integer(const db::Row& row, std::string_view name) {
  const int col = QLM_TRY(row.column(name));
  if (row.statement().is_null(col)) return nullptr;
  return SortedJson(QLM_TRY(row.i32(col)));
}

Result<SortedJson> level_number(const db::Row& row, std::string_view name) {
  double v = QLM_TRY(row.f64(name));
  if (!std::isfinite(v)) return nullptr;
  return SortedJson(v);
}

// The stored issue list as JSON; a text that does not parse (or nests absurdly deep) is null.
SortedJson stored_json(const std::string& text) {
  if (!json_depth_within(text)) return nullptr;
  SortedJson v = SortedJson::parse(text, nullptr, false);
  if (v.is_discarded()) return nullptr;
  return v;
}

std::string pretty(const SortedJson& j) { return j.dump(2, ' ', false, SortedJson::error_handler_t::replace); }

}  // namespace

std::string readme_text() {
  const std::string title = "Quillmere \u2014 diagnostic bundle";
  return title + "\n" + std::string(char_count(title), '=') + "\n\n" +
         "Included: app and Linux versions, voice-engine status, this computer's processor,\n"
         "memory and free disk, the voice-engine and engine-install logs (last 512 KB\n"
         "each), and for the selected book only numbers: chapter states, durations,\n"
         "audio levels, and manuscript-check scores.\n"
         "\n"
         "NOT included: your manuscript, chapter titles, transcripts, recordings,\n"
         "voice samples, or any audio. Your home folder appears as ~.\n";
}

std::string bundle_file_name(std::time_t when) {
  std::tm tm{};
  ::localtime_r(&when, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  return std::string("quillmere-diagnostic-") + stamp + ".zip";
}

fs::path bundle_folder(const fs::path& data_dir, const std::optional<fs::path>& home) {
  return home ? *home / "Downloads" : data_dir / "exports";
}

std::optional<std::string> read_tail(const fs::path& path, uint64_t max_bytes) {
  // O_NONBLOCK: a FIFO put in a log's place must not hold the bundle (and the store) for ever.
  // O_NOFOLLOW: a link planted in a log's place must not bring another file into the bundle.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t start = size > max_bytes ? size - max_bytes : 0;
  std::string out(static_cast<size_t>(size - start), '\0');
  size_t got = 0;
  while (got < out.size()) {
    ssize_t n = ::pread(fd.get(), out.data() + got, out.size() - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // the file shrank meanwhile: keep what was there
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return out;
}

Result<nlohmann::json> book_diagnostics(db::Connection& db, const std::string& project_id) REQUIRES(db) {
  SortedJson chapters = SortedJson::array();
  QLM_TRY(db.query(
      "SELECT c.id, c.chapter_number, c.state, c.duration_seconds, q.mean_wer, q.failing_span_count, "
      "q.names_wrong, q.missing_sentence_count, q.asr_engine, q.asr_error, q.tts_engine, q.tts_device "
      "FROM chapters c LEFT JOIN chapter_qc q ON q.chapter_id = c.id WHERE c.project_id=?1 "
      "ORDER BY c.chapter_number",
      {project_id}, [&](db::Row row) -> Status {
        SortedJson check = SortedJson::object();
        check["mean_wer"] = QLM_TRY(opt_number(row, "mean_wer"));
        check["failing_passages"] = QLM_TRY(opt_integer(row, "failing_span_count"));
        check["names_wrong"] = QLM_TRY(opt_integer(row, "names_wrong"));
        check["sentences_skipped"] = QLM_TRY(opt_integer(row, "missing_sentence_count"));
        check["asr_engine"] = QLM_TRY(opt_text(row, "asr_engine"));
        check["asr_error"] = QLM_TRY(opt_text(row, "asr_error"));
        SortedJson c = SortedJson::object();
        c["chapter"] = QLM_TRY(row.i32("chapter_number"));
        c["state"] = QLM_TRY(row.text("state"));
        c["duration_seconds"] = QLM_TRY(opt_number(row, "duration_seconds"));
        c["manuscript_check"] = std::move(check);
        c["tts_engine"] = QLM_TRY(opt_text(row, "tts_engine"));
        c["tts_device"] = QLM_TRY(opt_text(row, "tts_device"));
        chapters.push_back(std::move(c));
        return {};
      }));

  SortedJson levels = SortedJson::array();
  QLM_TRY(db.query(
      "SELECT r.rms_db, r.peak_db, r.noise_floor_db, r.sample_rate, r.bitrate, r.channels, r.duration_seconds, "
      "r.head_silence_seconds, r.tail_silence_seconds, r.passed, r.issues_json "
      "FROM qc_reports r JOIN audio_files a ON a.id = r.audio_file_id WHERE a.project_id=?1 "
      "ORDER BY r.created_at DESC LIMIT ?2",
      {project_id, int64_t{kMaxAudioLevels}}, [&](db::Row row) -> Status {
        SortedJson l = SortedJson::object();
        l["rms_db"] = QLM_TRY(level_number(row, "rms_db"));
        l["peak_db"] = QLM_TRY(level_number(row, "peak_db"));
        l["noise_floor_db"] = QLM_TRY(level_number(row, "noise_floor_db"));
        l["sample_rate"] = QLM_TRY(row.i32("sample_rate"));
        l["bitrate"] = QLM_TRY(row.i32("bitrate"));
        l["channels"] = QLM_TRY(row.i32("channels"));
        l["duration_seconds"] = QLM_TRY(level_number(row, "duration_seconds"));
        l["head_room_tone_seconds"] = QLM_TRY(level_number(row, "head_silence_seconds"));
        l["tail_room_tone_seconds"] = QLM_TRY(level_number(row, "tail_silence_seconds"));
        l["passed"] = QLM_TRY(row.i32("passed")) != 0;
        l["issues"] = stored_json(QLM_TRY(row.text("issues_json")));
        levels.push_back(std::move(l));
        return {};
      }));

  SortedJson book = SortedJson::object();
  book["chapters"] = std::move(chapters);
  book["audio_levels"] = std::move(levels);
  return book;
}

nlohmann::json about_json(const nlohmann::json& model_status, const nlohmann::json& machine) {
  SortedJson about = SortedJson::object();
  about["app_version"] = QLM_VERSION;
  // The key keeps the name the file has always had; here it holds the distribution and its version.
  if (auto os = os_release()) about["macos"] = utf8_lossy(os->pretty_name);
  else about["macos"] = nullptr;
  about["created_at"] = now_rfc3339();
  about["model_status"] = model_status;
  about["machine"] = machine;
  return about;
}

Status zip_add_redacted(ZipWriter& zip, const Redaction& rules, std::string_view name, std::string_view text) {
  return zip.add(name, redact_text(text, rules));
}

namespace {

// "NAME.zip", then "NAME_2.zip", "NAME_3.zip", ... beside it.
fs::path numbered_archive(const fs::path& archive, int n) {
  if (n == 1) return archive;
  return archive.parent_path() / (archive.stem().string() + "_" + std::to_string(n) + archive.extension().string());
}

// The archive's entries written into the new file `archive`.
Status write_bundle(db::Connection& db, const nlohmann::json& model_status, const nlohmann::json& machine,
                    const fs::path& data_dir, const std::optional<std::string>& project_id, const fs::path& archive,
                    const Redaction& rules) REQUIRES(db) {
  ZipWriter zip = QLM_TRY(ZipWriter::create(archive, {.level = 6, .modified = std::time(nullptr), .utc_stamp = true}));
  QLM_TRY(zip_add_redacted(zip, rules, "README.txt", readme_text()));
  QLM_TRY(zip_add_redacted(zip, rules, "about.json", pretty(about_json(model_status, machine))));
  const std::pair<const char*, fs::path> logs[] = {
      {"logs/voice-engine.log", data_dir / "logs" / "voice-engine.log"},
      {"logs/neural-engine-install.log", data_dir / kInstallLogName},
  };
  for (const auto& [entry, path] : logs)
    if (auto tail = read_tail(path)) QLM_TRY(zip_add_redacted(zip, rules, entry, utf8_lossy(*tail)));
  if (project_id) QLM_TRY(zip_add_redacted(zip, rules, "book.json", pretty(QLM_TRY(book_diagnostics(db, *project_id)))));
  return zip.finish();
}

}  // namespace

Result<fs::path> export_diagnostic_bundle(db::Connection& db, const nlohmann::json& model_status,
                                          const nlohmann::json& machine, const fs::path& data_dir,
                                          const std::optional<std::string>& project_id, const fs::path& archive,
                                          const Redaction& rules) REQUIRES(db) {
  // Written under a working name, so the archive's name never holds a part of one.
  WorkingFile work(working_file_path(archive, "part"));
  QLM_TRY(write_bundle(db, model_status, machine, data_dir, project_id, work.path(), rules));
  QLM_TRY(flush_file(work.path()));
  return rename_to_free_name(work.path(), [&](int n) { return numbered_archive(archive, n); });
}

Result<fs::path> export_diagnostics(AppState& state, const std::optional<std::string>& project_id) {
  // Gathered before the database lock: the status report takes that lock itself.
  const SortedJson status(model_status_json(compute_model_status(state)));
  const SortedJson machine(machine_check_json(machine_check_disk_and_memory(state.data_dir)));
  const Redaction rules = redaction_for(state.settings_copy(), state.config);
  const fs::path folder = bundle_folder(state.data_dir, home_dir());
  QLM_TRY(create_dir_all(folder));
  // What a stopped bundle left under its working name.
  sweep_stale_working_files(folder);
  const fs::path archive = folder / bundle_file_name(std::time(nullptr));
  DbLock lock(state);
  return export_diagnostic_bundle(state.db, status, machine, state.data_dir, project_id, archive, rules);
}

}  // namespace qlm::diagnostics
