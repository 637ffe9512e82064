#pragma once
// What is ready on this machine: the voice engine, the stock voices, the models, ffmpeg, the
// language model and speech recognition, as one report for the status and wake commands.
// The report installs nothing: installs start only from the user's install_neural_engine.
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include "db/record_fields.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

namespace fs = std::filesystem;

struct ModelStatus {
  bool llm_installed = false;
  std::optional<std::string> llm_path;
  bool tts_nano_installed = false;
  bool tts_turbo_installed = false;
  bool ffmpeg_available = false;
  std::string models_dir;
  bool helvaner_configured = false;
  std::string llm_preferred;  // "llama.cpp", "heuristic" or "helvaner"
  std::string tts_engine;     // the engine's own name, else the fallback detection
  bool speech_available = false;
  bool supports_cloning = false;
  std::optional<std::string> tts_device;
  bool neural_engine_installed = false;
  bool kokoro_installed = false;
  bool engine_starting = false;
  std::optional<std::string> python_available;
  std::string neural_engine_dir;
  bool ffmpeg_bundled = false;
  std::string ffmpeg_path;
  std::optional<std::string> ffmpeg_version;
  bool llama_available = false;
  bool llama_bundled = false;
  std::optional<std::string> llm_model_name;
  bool asr_available = false;
  std::optional<std::string> asr_engine;
  std::optional<std::string> asr_message;
  // Why the voice engine does not run as set: its port was taken by another program (it
  // runs on another for this run), or its last start failed.
  std::optional<std::string> engine_note;
};

// The report's one field list, in answer order (db/record_fields.hpp).
inline constexpr auto kModelStatusFields = std::tuple{
    fields::field("llm_installed", &ModelStatus::llm_installed),
    fields::field("llm_path", &ModelStatus::llm_path),
    fields::field("tts_nano_installed", &ModelStatus::tts_nano_installed),
    fields::field("tts_turbo_installed", &ModelStatus::tts_turbo_installed),
    fields::field("ffmpeg_available", &ModelStatus::ffmpeg_available),
    fields::field("models_dir", &ModelStatus::models_dir),
    fields::field("helvaner_configured", &ModelStatus::helvaner_configured),
    fields::field("llm_preferred", &ModelStatus::llm_preferred),
    fields::field("tts_engine", &ModelStatus::tts_engine),
    fields::field("speech_available", &ModelStatus::speech_available),
    fields::field("supports_cloning", &ModelStatus::supports_cloning),
    fields::field("tts_device", &ModelStatus::tts_device),
    fields::field("neural_engine_installed", &ModelStatus::neural_engine_installed),
    fields::field("kokoro_installed", &ModelStatus::kokoro_installed),
    fields::field("engine_starting", &ModelStatus::engine_starting),
    fields::field("python_available", &ModelStatus::python_available),
    fields::field("neural_engine_dir", &ModelStatus::neural_engine_dir),
    fields::field("ffmpeg_bundled", &ModelStatus::ffmpeg_bundled),
    fields::field("ffmpeg_path", &ModelStatus::ffmpeg_path),
    fields::field("ffmpeg_version", &ModelStatus::ffmpeg_version),
    fields::field("llama_available", &ModelStatus::llama_available),
    fields::field("llama_bundled", &ModelStatus::llama_bundled),
    fields::field("llm_model_name", &ModelStatus::llm_model_name),
    fields::field("asr_available", &ModelStatus::asr_available),
    fields::field("asr_engine", &ModelStatus::asr_engine),
    fields::field("asr_message", &ModelStatus::asr_message),
    fields::field("engine_note", &ModelStatus::engine_note),
};

// The report; never fails (every probe degrades to false, absent or a fallback). It never
// waits for the engine: while another user holds the engine's lock (a narration can hold it
// for hours) the engine's part is what the last report under the lock saw.
ModelStatus compute_model_status(AppState& state);

// The 27 members in table order; absent values are null.
Json model_status_json(const ModelStatus& status);

// The wake_voice_engine command: when the engine is installed, waits for its lock and makes
// sure it runs (the outcome is dropped), then answers the report.
ModelStatus wake_voice_engine(AppState& state);

// True when the folder holds a regular file of more than 1024 bytes other than READY or
// README.TXT (names compared in upper case).
bool tts_model_folder_ready(const fs::path& folder);

// What ffmpeg -version says: whether it ran with status 0, and the version word of
// "ffmpeg version X ..." on its first line.
struct FfmpegProbe {
  bool available = false;
  std::optional<std::string> version;
};
FfmpegProbe read_ffmpeg_version_output(bool exited_ok, const std::string& standard_output);

// The interpreter the installer would use, as the report shows it: "NAME (3.N)", else
// "bundled runtime (3.12)" when a portable one is unpacked, else "will be downloaded (25 MB)"
// when its digest is known (portable_python_offered), else "not found: install python3 and
// python3-venv". CONFIG: the installer's variables (find_host_python, portable_python_offered).
std::string python_available_text(const fs::path& data_dir, const Config& config);


}  // namespace qlm
