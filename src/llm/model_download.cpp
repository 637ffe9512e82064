/*
 * Fetches model files into the data folder and words the outcome for the user. A key selects the
 * routine; the two that download create their folder, stop early if the file is already there,
 * claim the destination, and then stream into a partial file that is renamed at the end. Progress
 * passes through a throttle to the caller's sink, bracketed by an opening and a closing event. A
 * failed download leaves a README with manual instructions. The Chatterbox keys download nothing
 * and only explain what is needed.
 */
#include "llm/model_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "db/store.hpp"
#include "llm/llm_client.hpp"
#include "util/config.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/http.hpp"
#include "util/mutex.hpp"
#include "util/paths.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"

namespace qlm::llm {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLlmLabel = "Writing model (Qwen2.5 3B)";
constexpr const char* kWhisperLabel = "Whisper tiny (speech-to-text)";
constexpr const char* kWhisperFile = "ggml-tiny.en.bin";
constexpr size_t kBlockBytes = 1 << 20;

// An empty string counts as unset, so a blank configuration entry still gives the fallback.
std::string value_or(const std::optional<std::string>& v, const char* fallback) {
  return v && !v->empty() ? *v : std::string(fallback);
}

// Downloads of a destination now running in this process: a second one would write into the
// same partial file.
Mutex g_running_lock;
// A path stays in the set for as long as the RunningDownload that inserted it lives.
std::set<std::string> g_running GUARDED_BY(g_running_lock);

// Claims a destination for its own lifetime. The constructor learns from the insertion whether the
// path was free, and callers must test owned before downloading. It must not be copied, since each
// copy would erase the path when destroyed.
struct RunningDownload {
  std::string path;
  bool owned = false;
  explicit RunningDownload(const fs::path& p) : path(p.string()) {
    MutexLock lk(g_running_lock);
    owned = g_running.insert(path).second;
  }
  ~RunningDownload() {
    // A refused claim must not erase the path, or it would release the download that is still
    // running.
    if (!owned) return;
    MutexLock lk(g_running_lock);
    g_running.erase(path);
  }
};

Status write_readme(const fs::path& folder, const std::string& text) {
  return write_file_atomic(folder / "README.txt", text);
}

// Counts whole units of 1,048,576 bytes, rounded down: 1,500,000 bytes read "1".
std::string format_mb(uint64_t bytes) { return std::to_string(bytes / 1048576); }

void fill_model_setting(AppState& state, const fs::path& destination) {
  change_setting(state, [&](AppSettings& s) {
    if (s.llm_model_path && !is_blank(*s.llm_model_path)) return false;  // the user's choice stays
    s.llm_model_path = destination.string();
    return true;
  });
}

Result<std::string> download_llm(AppState& state, const fs::path& models, const DownloadProgressSink& progress) {
  const fs::path folder = models / "llm";
  if (auto r = create_dir_all(folder); !r) return fail(std::move(r.error()));
  const fs::path dest = folder / kDefaultLocalModelFile;
  if (model_installed(dest)) {
    // Also done without a download, so a blank setting is filled when the file was put there by
    // hand.
    fill_model_setting(state, dest);
    return "The writing model is already installed (" + dest.string() + ").";
  }
  // Held until this function returns, so the claim covers the transfer as well as the final
  // rename.
  RunningDownload guard(dest);
  if (!guard.owned) return fail("A download of this model is already running.");
  const std::string url = llm_model_url(state.config);
  auto got = download_with_progress("llm", kLlmLabel, url, dest, progress);
  if (!got) {
    const std::string why = got.error().what();
    // If the README cannot be written either, that error is returned in place of the download's.
    if (auto r = write_readme(folder, "Automatic download failed (" + why +
                                          ").\nPlace a Q4_K_M GGUF in this folder and reopen the app.\nSuggested: " +
                                          url + "\n");
        !r) {
      return fail(std::move(r.error()));
    }
    return fail("The writing model could not be downloaded (" + why +
                "). Chapter splitting keeps working without it, using the built-in splitter.");
  }
  // Comes after the successful download, so the setting does not point to a file that failed to
  // arrive.
  fill_model_setting(state, dest);
  return "Writing model installed (" + format_mb(*got) + " MB). Chapter splitting and drafts now run on this computer.";
}

// Takes the same steps as download_llm but changes no setting. The weights need a separate program
// to run them, which is why the messages name whisper-cli even on success.
Result<std::string> download_whisper(const fs::path& models, const Config& config, const DownloadProgressSink& progress) {
  const fs::path folder = models / "asr";
  if (auto r = create_dir_all(folder); !r) return fail(std::move(r.error()));
  const fs::path dest = folder / kWhisperFile;
  if (model_installed(dest)) {
    return "Whisper tiny is already installed (" + dest.string() +
           "). Install whisper.cpp (put `whisper-cli` on your PATH) if manuscript checks still say ASR is missing.";
  }
  RunningDownload guard(dest);
  if (!guard.owned) return fail("A download of this model is already running.");
  const std::string url = whisper_model_url(config);
  auto got = download_with_progress("whisper", kWhisperLabel, url, dest, progress);
  if (!got) {
    const std::string why = got.error().what();
    if (auto r = write_readme(folder, "Automatic download failed (" + why +
                                          ").\nPlace ggml-tiny.en.bin in this folder.\nSuggested: " + url +
                                          "\nAlso install whisper.cpp: put whisper-cli on your PATH\n");
        !r) {
      return fail(std::move(r.error()));
    }
    return fail("Whisper weights could not be downloaded (" + why +
                "). Manuscript checks stay disabled until a local ASR engine is present.");
  }
  return "Whisper tiny installed (" + format_mb(*got) +
         " MB). Manuscript checks need whisper.cpp (`whisper-cli` on your PATH) or `pip install openai-whisper` in "
         "the neural engine.";
}

// Every path returns a failure, since there is nothing to download; the folder and its README are
// still prepared so that the user can add the weights. Which message is returned depends on
// whether a speech engine was detected.
Result<std::string> explain_chatterbox(const fs::path& models, const std::string& sub, bool test_tone) {
  const fs::path folder = models / "tts" / sub;
  if (auto r = create_dir_all(folder); !r) return fail(std::move(r.error()));
  if (auto r = write_readme(folder,
                            "Chatterbox ONNX weights are not distributed with this build.\nDrop the weight files in "
                            "this folder and restart the app to use them.\nUntil then, narration uses the system "
                            "speech voices.\n");
      !r) {
    return fail(std::move(r.error()));
  }
  // With the test tone enabled and no espeak-ng, this is "mock", which passes the test below and
  // appears in the message.
  const std::string engine = detect_speech_engine(test_tone);
  if (engine == "none") {
    return fail(
        "No speech engine available. System speech (`espeak-ng`) was not found and Chatterbox weights are not "
        "bundled.");
  }
  return fail("Chatterbox weights are not available to download in this build. Narration will use system speech (" +
              engine + "). To use Chatterbox, place its ONNX weights in " + folder.string() + " and restart.");
}

}  // namespace

std::string llm_model_url(const Config& config) {
  return value_or(config.llm_model_url,
                  "https://huggingface.co/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q4_k_m.gguf");
}

std::string whisper_model_url(const Config& config) {
  return value_or(config.whisper_model_url,
                  "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin");
}

// Follows links and asks for more than 1,000,000 bytes; a file of exactly that size does not
// count. Only the size is examined, not the content.
bool model_installed(const fs::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0 && st.st_size > 1000000;
}

// Only the last extension changes: "ggml-tiny.en.bin" becomes "ggml-tiny.en.partial". The partial
// file lies in the destination's folder, so the later rename stays within one directory.
fs::path partial_path(const fs::path& destination) {
  fs::path p = destination;
  p.replace_extension("partial");
  return p;
}

// The time is remembered only when the answer is true, so refused calls do not push the next event
// back. Asked 100, 200 and 300 ms after the start, it agrees at 300, and then not before 550.
bool ProgressThrottle::due(Clock::time_point now) {
  if (now - last_ < std::chrono::milliseconds(250)) return false;
  last_ = now;
  return true;
}

Json download_progress_json(const DownloadProgress& progress) {
  Json payload = Json::object();
  payload["key"] = progress.key;
  payload["label"] = progress.label;
  payload["received_bytes"] = progress.received;
  payload["total_bytes"] = progress.total;
  payload["done"] = progress.done;
  payload["error"] = json_opt(progress.error);
  return payload;
}

// Sends an opening event with zero counts, throttled events during the transfer, and a closing
// event with done set on success and failure alike; the error field tells the two apart. Returns
// the number of bytes received.
Result<uint64_t> download_with_progress(const std::string& event_key, const std::string& label, const std::string& url,
                                        const fs::path& destination, const DownloadProgressSink& progress,
                                        const DownloadOptions& options) {
  auto emit_model_download_event = [&](const std::string& key, const std::string& name, uint64_t received,
                                       uint64_t total, bool done, const std::optional<std::string>& error) {
    if (!progress) return;
    try {
      progress(DownloadProgress{key, name, received, total, done, error});
    } catch (...) {
      // A listener that fails must not stop the download.
    }
  };
  emit_model_download_event(event_key, label, 0, 0, false, std::nullopt);
  auto closing_failure = [&](uint64_t received, uint64_t total, AppError error) -> Result<uint64_t> {
    // The error's text is read before the error itself is moved into the result.
    emit_model_download_event(event_key, label, received, total, true, error.what());
    return fail(std::move(error));
  };

  const fs::path partial = partial_path(destination);
  UniqueFd fd;
  ProgressThrottle throttle{ProgressThrottle::Clock::now()};
  // The partial file is made only once the body begins: a refused request leaves nothing.
  auto open_partial = [&](uint64_t) -> Result<int> {
    // Truncation discards what an earlier attempt left, so each download starts from its first
    // byte.
    fd.reset(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return fail(AppError::io(errno));
    // Restarted here so that time spent connecting does not count towards the first progress
    // event.
    throttle = ProgressThrottle(ProgressThrottle::Clock::now());
    return fd.get();
  };
  http::DownloadOptions download;
  download.timeout = options.timeout;
  download.buffer_bytes = kBlockBytes;
  download.on_progress = [&](uint64_t received, uint64_t total) {
    if (throttle.due(ProgressThrottle::Clock::now())) {
      emit_model_download_event(event_key, label, received, total, false, std::nullopt);
    }
  };
  auto got = http::download(url, open_partial, download);
  // Kept apart from the other failures because its partial file is closed and deleted further
  // down.
  const bool short_body = !got && got.error().kind == http::HttpError::Kind::ShortBody;
  if (!got && !short_body) {
    fd.close();
    const http::HttpError& e = got.error();
    if (e.kind == http::HttpError::Kind::Status) {
      // Names the address that answered and, after a redirect, also the one asked for, so the user
      // can tell which server refused.
      std::string text = e.final_url + ": status code " + std::to_string(e.status);
      if (e.redirects > 0) text += " (redirected from " + url + ")";
      return closing_failure(0, 0, AppError::message(text));
    }
    // A transfer broken mid-way never becomes the model, even when no length was announced.
    return closing_failure(e.received, e.total, e.error());
  }
  const uint64_t received = got ? got->received : got.error().received;
  const uint64_t total = got ? got->total : got.error().total;
  // Closing can report a write error that earlier writes did not, so it is checked before the file
  // may take its final name.
  if (int err = fd.close(); err != 0) return closing_failure(received, total, AppError::io(err));
  if (short_body) {
    std::error_code ec;
    fs::remove(partial, ec);
    return closing_failure(received, total, got.error().error());
  }
  // The destination name appears only after transfer and close have succeeded, so model_installed
  // does not find a half-written file there.
  if (auto moved = rename_into_place(partial, destination); !moved) {
    return closing_failure(received, total, std::move(moved.error()));
  }
  // If the total is below the bytes received, for instance 0, the received count replaces it, and
  // the last event shows a complete download.
  emit_model_download_event(event_key, label, received, std::max(total, received), true, std::nullopt);
  return received;
}

Result<std::string> download_model_by_key(AppState& state, const std::string& key,
                                          const DownloadProgressSink& progress) {
  const fs::path models = state.data_dir / "models";
  if (key == "llm") return download_llm(state, models, progress);
  // Both spellings report their progress under the key "whisper".
  if (key == "whisper" || key == "whisper-tiny") return download_whisper(models, state.config, progress);
  if (key == "tts-nano") return explain_chatterbox(models, "chatterbox-nano", state.config.test_tone);
  if (key == "tts-turbo") return explain_chatterbox(models, "chatterbox-turbo", state.config.test_tone);
  return fail("Unknown model key: " + key);
}

// A real voice wins over the test tone: "mock" is answered only when espeak-ng is found neither at
// the fixed path nor on PATH.
std::string detect_speech_engine(bool test_tone) {
  // The system voice here is espeak-ng, and the user is told so: the design's stored label
  // for it ("macos-say") names a program this system does not have.
  if (is_regular_file_followed("/usr/bin/espeak-ng") || search_path("espeak-ng")) return "espeak-ng";
  if (test_tone) return "mock";
  return "none";
}

}  // namespace qlm::llm
