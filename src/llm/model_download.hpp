#pragma once
// The downloadable models (the local writing model and the small speech-recognition
// model), their download with progress handed to a sink, and the answer texts.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "db/state.hpp"
#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm::llm {

// Where the two models are fetched from; the configuration's addresses (QLM_LLM_MODEL_URL,
// QLM_WHISPER_MODEL_URL), when set and not empty, replace the built-in ones (tests point
// them at a loopback server).
std::string llm_model_url(const Config& config);
std::string whisper_model_url(const Config& config);

// A model counts as installed when its file is larger than 1,000,000 bytes.
bool model_installed(const std::filesystem::path& file);

// The download's working name: the destination with its last extension replaced by
// "partial" (model.gguf -> model.partial).
std::filesystem::path partial_path(const std::filesystem::path& destination);

// Limits progress events to one per 250 ms: due() is true, and restarts the interval,
// when at least 250 ms have passed since the start or the last true answer.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(Clock::time_point start) : last_(start) {}
  bool due(Clock::time_point now);

 private:
  Clock::time_point last_;
};

// One step of a download as its sink gets it.
struct DownloadProgress {
  std::string key;
  std::string label;
  uint64_t received = 0;
  uint64_t total = 0;
  bool done = false;
  std::optional<std::string> error;
};

// Receives a download's progress; a sink that throws does not stop the download.
using DownloadProgressSink = std::function<void(const DownloadProgress&)>;

// The progress as the page's "model-download" event carries it:
// {key, label, received_bytes, total_bytes, done, error}.
Json download_progress_json(const DownloadProgress& progress);

struct DownloadOptions {
  std::chrono::seconds timeout{3600};
};

// GETs the address into the partial file and renames it to the destination only when the
// whole body arrived; answers the bytes received. Progress to `progress`: one at the start,
// at most one per 250 ms while reading, and always a closing one (done true, with the error
// text on failure).
// Failures: "<address>: status code N[ (redirected from <address>)]", the client's text for a
// broken transfer, "download ended early (R of T bytes)" (partial file deleted), or a file
// error with the system's text.
Result<uint64_t> download_with_progress(const std::string& event_key, const std::string& label, const std::string& url,
                                        const std::filesystem::path& destination, const DownloadProgressSink& progress,
                                        const DownloadOptions& options = {});

// The download_model command: "llm", "whisper"/"whisper-tiny" (downloaded into models/ under
// the data folder), "tts-nano"/"tts-turbo" (a README and an explanation, always a failure).
// A successful "llm" download fills `llm_model_path` only when it is blank. A failed download
// leaves a README with the manual steps and answers the failure. The download's progress
// goes to `progress`.
Result<std::string> download_model_by_key(AppState& state, const std::string& key,
                                          const DownloadProgressSink& progress);

// The fallback speech engine the machine offers, named by what it is: "espeak-ng" (the
// system voice), "mock" (TEST_TONE: the configuration's test-tone switch) or "none".
std::string detect_speech_engine(bool test_tone);

}  // namespace qlm::llm
