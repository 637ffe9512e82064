#include "llm/model_download.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>

#include "app/events.hpp"
#include "db/store.hpp"
#include "llm/http_client.hpp"
#include "llm/llm_client.hpp"
#include "util/mutex.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/unicode_text.hpp"

namespace qlm::llm {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLlmLabel = "Writing model (Qwen2.5 3B)";
constexpr const char* kWhisperLabel = "Whisper tiny (speech-to-text)";
constexpr const char* kWhisperFile = "ggml-tiny.en.bin";
constexpr size_t kBlockBytes = 1 << 20;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

bool regular_file_followed(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Content-Length as an unsigned number; a leading "+" is accepted, anything else gives 0.
uint64_t parse_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    uint64_t d = static_cast<uint64_t>(c - '0');
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

struct Transfer {
  std::string key, label;
  fs::path partial;
  int fd = -1;
  bool started = false;
  uint64_t total = 0;
  uint64_t received = 0;
  std::string content_length;
  std::optional<AppError> file_error;
  ProgressThrottle throttle{ProgressThrottle::Clock::now()};

  ~Transfer() {
    if (fd >= 0) ::close(fd);
  }

  // The body begins: the length is known and the partial file is created.
  bool start() {
    started = true;
    total = parse_length(trim(content_length));
    fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      file_error = AppError::io(errno);
      return false;
    }
    throttle = ProgressThrottle(ProgressThrottle::Clock::now());
    return true;
  }

  bool write_block(const char* data, size_t n) {
    size_t done = 0;
    while (done < n) {
      ssize_t put = ::write(fd, data + done, n - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        file_error = AppError::io(errno);
        return false;
      }
      done += static_cast<size_t>(put);
    }
    received += n;
    if (throttle.due(ProgressThrottle::Clock::now())) {
      emit_model_download_event(key, label, received, total, false, std::nullopt);
    }
    return true;
  }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  // Each response of a redirect chain starts with its status line: forget the earlier one's.
  if (line.starts_with("HTTP/")) t->content_length.clear();
  constexpr std::string_view kName = "content-length:";
  if (line.size() > kName.size() && ascii_lower(line.substr(0, kName.size())) == kName) {
    t->content_length = std::string(line.substr(kName.size()));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->started && !t->start()) return 0;
  return t->write_block(data, size * count) ? size * count : 0;
}

// Downloads of a destination now running in this process: a second one would write into the
// same partial file.
Mutex g_running_lock;
std::set<std::string> g_running GUARDED_BY(g_running_lock);

struct RunningDownload {
  std::string path;
  bool owned = false;
  explicit RunningDownload(const fs::path& p) : path(p.string()) {
    MutexLock lk(g_running_lock);
    owned = g_running.insert(path).second;
  }
  ~RunningDownload() {
    if (!owned) return;
    MutexLock lk(g_running_lock);
    g_running.erase(path);
  }
};

Status write_readme(const fs::path& folder, const std::string& text) {
  return write_file(folder / "README.txt", text);
}

std::string format_mb(uint64_t bytes) { return std::to_string(bytes / 1048576); }

void fill_model_setting(AppState& state, const fs::path& destination) {
  change_setting(state, [&](AppSettings& s) {
    if (s.llm_model_path && !is_blank(*s.llm_model_path)) return false;  // the user's choice stays
    s.llm_model_path = destination.string();
    return true;
  });
}

Result<std::string> download_llm(AppState& state, const fs::path& models) {
  const fs::path folder = models / "llm";
  if (auto r = create_dir_all(folder); !r) return fail(std::move(r.error()));
  const fs::path dest = folder / kDefaultLocalModelFile;
  if (model_installed(dest)) {
    fill_model_setting(state, dest);
    return "The writing model is already installed (" + dest.string() + ").";
  }
  RunningDownload guard(dest);
  if (!guard.owned) return fail("A download of this model is already running.");
  const std::string url = llm_model_url();
  auto got = download_with_progress("llm", kLlmLabel, url, dest);
  if (!got) {
    const std::string why = got.error().what();
    if (auto r = write_readme(folder, "Automatic download failed (" + why +
                                          ").\nPlace a Q4_K_M GGUF in this folder and reopen the app.\nSuggested: " +
                                          url + "\n");
        !r) {
      return fail(std::move(r.error()));
    }
    return fail("The writing model could not be downloaded (" + why +
                "). Chapter splitting keeps working without it, using the built-in splitter.");
  }
  fill_model_setting(state, dest);
  return "Writing model installed (" + format_mb(*got) + " MB). Chapter splitting and drafts now run on this computer.";
}

Result<std::string> download_whisper(const fs::path& models) {
  const fs::path folder = models / "asr";
  if (auto r = create_dir_all(folder); !r) return fail(std::move(r.error()));
  const fs::path dest = folder / kWhisperFile;
  if (model_installed(dest)) {
    return "Whisper tiny is already installed (" + dest.string() +
           "). Install whisper.cpp (put `whisper-cli` on your PATH) if manuscript checks still say ASR is missing.";
  }
  RunningDownload guard(dest);
  if (!guard.owned) return fail("A download of this model is already running.");
  const std::string url = whisper_model_url();
  auto got = download_with_progress("whisper", kWhisperLabel, url, dest);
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

Result<std::string> explain_chatterbox(const fs::path& models, const std::string& sub) {
  const fs::path folder = models / "tts" / sub;
  if (auto r = create_dir_all(folder); !r) return fail(std::move(r.error()));
  if (auto r = write_readme(folder,
                            "Chatterbox ONNX weights are not distributed with this build.\nDrop the weight files in "
                            "this folder and restart the app to use them.\nUntil then, narration uses the system "
                            "speech voices.\n");
      !r) {
    return fail(std::move(r.error()));
  }
  const std::string engine = detect_speech_engine();
  if (engine == "none") {
    return fail(
        "No speech engine available. System speech (`espeak-ng`) was not found and Chatterbox weights are not "
        "bundled.");
  }
  return fail("Chatterbox weights are not available to download in this build. Narration will use system speech (" +
              engine + "). To use Chatterbox, place its ONNX weights in " + folder.string() + " and restart.");
}

}  // namespace

std::string llm_model_url() {
  return env_or("QLM_LLM_MODEL_URL",
                "https://huggingface.co/Qwen/Qwen2.5-3B-Instruct-GGUF/resolve/main/qwen2.5-3b-instruct-q4_k_m.gguf");
}

std::string whisper_model_url() {
  return env_or("QLM_WHISPER_MODEL_URL", "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin");
}

bool model_installed(const fs::path& file) {
  struct stat st{};
  return ::stat(file.c_str(), &st) == 0 && st.st_size > 1000000;
}

fs::path partial_path(const fs::path& destination) {
  fs::path p = destination;
  p.replace_extension("partial");
  return p;
}

bool ProgressThrottle::due(Clock::time_point now) {
  if (now - last_ < std::chrono::milliseconds(250)) return false;
  last_ = now;
  return true;
}

void emit_model_download_event(const std::string& key, const std::string& label, uint64_t received, uint64_t total,
                               bool done, const std::optional<std::string>& error) {
  Json payload = Json::object();
  payload["key"] = key;
  payload["label"] = label;
  payload["received_bytes"] = received;
  payload["total_bytes"] = total;
  payload["done"] = done;
  payload["error"] = json_opt(error);
  try {
    events::emit("model-download", payload);
  } catch (...) {
    // A listener that fails must not stop the download.
  }
}

Result<uint64_t> download_with_progress(const std::string& event_key, const std::string& label,
                                        const std::string& url, const fs::path& destination,
                                        const DownloadOptions& options) {
  emit_model_download_event(event_key, label, 0, 0, false, std::nullopt);
  auto closing_failure = [&](uint64_t received, uint64_t total, AppError error) -> Result<uint64_t> {
    emit_model_download_event(event_key, label, received, total, true, error.what());
    return fail(std::move(error));
  };

  Transfer t;
  t.key = event_key;
  t.label = label;
  t.partial = partial_path(destination);
  CurlHandle h = new_curl_handle();
  if (!h) return closing_failure(0, 0, AppError::message("cannot create an HTTP client"));
  char error_buffer[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(h.get(), CURLOPT_TIMEOUT, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(h.get(), CURLOPT_BUFFERSIZE, static_cast<long>(kBlockBytes));
  curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, error_buffer);
  const CURLcode rc = curl_easy_perform(h.get());

  if (t.file_error) return closing_failure(t.received, t.total, *t.file_error);
  if (rc == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    long redirects = 0;
    char* effective = nullptr;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(h.get(), CURLINFO_REDIRECT_COUNT, &redirects);
    curl_easy_getinfo(h.get(), CURLINFO_EFFECTIVE_URL, &effective);
    std::string text = std::string(effective ? effective : url.c_str()) + ": status code " + std::to_string(status);
    if (redirects > 0) text += " (redirected from " + url + ")";
    return closing_failure(0, 0, AppError::message(text));
  }
  // A body cut off before its announced length is reported by its byte counts below.
  const bool cut_before_length = rc == CURLE_PARTIAL_FILE && t.total > 0 && t.received < t.total;
  if (rc != CURLE_OK && !cut_before_length) {
    // A transfer broken mid-way never becomes the model, even when no length was announced.
    return closing_failure(t.received, t.total, AppError::message(curl_failure_text(rc, error_buffer)));
  }
  if (!t.started && !t.start()) return closing_failure(0, t.total, *t.file_error);
  if (::close(t.fd) != 0) {
    t.fd = -1;
    return closing_failure(t.received, t.total, AppError::io(errno));
  }
  t.fd = -1;
  if (t.total != 0 && t.total != t.received) {
    std::error_code ec;
    fs::remove(t.partial, ec);
    return closing_failure(t.received, t.total,
                           AppError::message("download ended early (" + std::to_string(t.received) + " of " +
                                             std::to_string(t.total) + " bytes)"));
  }
  if (::rename(t.partial.c_str(), destination.c_str()) != 0) {
    return closing_failure(t.received, t.total, AppError::io(errno));
  }
  emit_model_download_event(event_key, label, t.received, std::max(t.total, t.received), true, std::nullopt);
  return t.received;
}

Result<std::string> download_model_by_key(AppState& state, const std::string& key) {
  const fs::path models = state.data_dir / "models";
  if (key == "llm") return download_llm(state, models);
  if (key == "whisper" || key == "whisper-tiny") return download_whisper(models);
  if (key == "tts-nano") return explain_chatterbox(models, "chatterbox-nano");
  if (key == "tts-turbo") return explain_chatterbox(models, "chatterbox-turbo");
  return fail("Unknown model key: " + key);
}

std::string detect_speech_engine() {
  // The system voice here is espeak-ng; the engine keeps the label it is stored under.
  if (regular_file_followed("/usr/bin/espeak-ng") || find_on_path("espeak-ng")) return "macos-say";
  const std::string mock = ascii_lower(env_or("QLM_ALLOW_MOCK_TTS", ""));
  if (mock == "true" || mock == "yes" || mock == "1") return "mock";
  return "none";
}

}  // namespace qlm::llm
