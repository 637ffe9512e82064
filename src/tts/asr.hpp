#pragma once
// Speech recognition: one audio file in, its transcript with word times out. The voice
// engine is asked first when it answers; otherwise, or when it fails, the local
// `whisper-cli` runs on a 16 kHz mono copy. Also finds the local recognizer's model file
// and says which recognizer is usable.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "db/state.hpp"
#include "tts/engine_protocol.hpp"

namespace qlm {

namespace fs = std::filesystem;

// Shown when neither the engine nor a local recognizer with its model can hear speech.
inline constexpr const char* kAsrNotInstalled =
    "Local speech-to-text is not installed, so this app cannot score how closely the narration matches the "
    "manuscript (and will not guess). Download Whisper in Settings, or install whisper.cpp (put `whisper-cli` on "
    "your PATH) and place ggml-tiny.en.bin in the models/asr folder.";

struct AsrStatus {
  std::string engine;  // "whisper.cpp", "openai-whisper" or "none"
  std::optional<std::string> model_path;
  std::optional<std::string> binary_path;
  std::optional<std::string> message;  // kAsrNotInstalled when engine is "none"
  bool ready = false;
};

// The transcript of one audio file. With `engine` given (its lock not needed: the engine
// hears beside its other work) and answering its health check, the engine transcribes; when
// that fails the local recognizer is tried and, if it fails too, the engine's error is
// answered. Without an answering engine only the local recognizer runs.
// `expected_text`, when not empty, is what the audio should say (the narration's prepared
// text): the engine's recogniser decodes with a language model made from it; the local
// recognizer does not use it.
// Fails first with "audio file is missing: PATH" when the file is not a regular file.
// `progress` hears how much of the audio the engine has heard as its pieces finish (the
// local recognizer reports nothing). `expected_text`, when not empty, is the text the audio
// is expected to say; the engine's recogniser is told to expect it.
Result<TranscriptResult> transcribe(const fs::path& audio, const fs::path& models_dir, VoiceEngineHandle* engine,
                                    const HearingProgress& progress = {}, std::string_view expected_text = {});

// The local recognizer: ffmpeg makes a 16 kHz mono copy (the original is used when that
// fails), `whisper-cli` writes JSON, and its words are read token by token when every
// segment has tokens, else segment by segment. Engine label "whisper.cpp (MODEL FILE)".
// Leaves no temporary folder behind (unless removing it fails).
Result<TranscriptResult> transcribe_with_whisper_cpp(const fs::path& audio, const fs::path& models_dir);

// The words of a whisper-cli JSON document (token reading or segment reading, as above).
std::vector<WordTimestamp> whisper_words(const nlohmann::json& doc);
// The segment reading: one word per non-empty segment of "transcription" (else
// "segments"), times from the millisecond offsets; a segment ending before it starts is dropped.
std::vector<WordTimestamp> parse_whisper_json(const nlohmann::json& doc);

// The model file to use: the best in models/asr, then in the models folder, then in the
// build and resource folders. A file qualifies when it is named ggml-*.bin and holds more
// than 1,000,000 bytes.
std::optional<fs::path> asr_models_dir(const fs::path& models_dir);
// The best model in one folder: a preferred name (small.en, small, base.en, base,
// tiny.en, tiny) first, else the first qualifying file by name.
std::optional<fs::path> pick_asr_model(const fs::path& folder);

// Which local recognizer is usable, with what was found.
AsrStatus asr_engine_status(const fs::path& models_dir);

// The recogniser the manuscript check's road reaches (transcribe): the running voice engine's
// own when `engine` (its status) reports one, else the local one of asr_engine_status.
AsrStatus recognition_status(const fs::path& models_dir, const std::optional<EngineStatus>& engine);

}  // namespace qlm
