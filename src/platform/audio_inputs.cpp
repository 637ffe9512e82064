#include "platform/audio_inputs.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <thread>

#include "util/process.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm::platform {
namespace {

bool contains_any(const std::string& lowered, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (lowered.find(n) != std::string::npos) return true;
  return false;
}

}  // namespace

bool name_likely_virtual(std::string_view name) {
  return contains_any(ascii_lower(name), {"blackhole", "soundflower", "loopback", "aggregate", "multi-output",
                                          "multi output", "virtual", "ishowu", "obs", "zoomaudiodevice",
                                          "teams audio", "krisp", "speaker", "display audio"});
}

bool alsa_source_is_card(std::string_view id) {
  // A card's own capture device, directly, converted, shared or as the card's default.
  for (std::string_view hardware : {"hw:", "plughw:", "sysdefault:", "dsnoop:"})
    if (id.starts_with(hardware)) return true;
  return false;
}

bool alsa_source_is_microphone(std::string_view id) {
  // Or the sound server's default source behind ALSA's "default", "pulse" and "pipewire".
  return alsa_source_is_card(id) || id == "default" || id == "sysdefault" || id == "pulse" || id == "pipewire";
}

void sort_input_devices(std::vector<CaptureSource>& sources) {
  auto preferred = [](const CaptureSource& s) {
    return contains_any(ascii_lower(s.device.name), {"microphone", "mic", "airpods"});
  };
  std::stable_sort(sources.begin(), sources.end(), [&](const CaptureSource& a, const CaptureSource& b) {
    auto key = [&](const CaptureSource& s) { return std::pair{s.device.likely_virtual, !preferred(s)}; };
    return key(a) < key(b);
  });
}

std::vector<CaptureSource> parse_source_listing(std::string_view text, const std::string& backend) {
  std::vector<CaptureSource> out;
  bool in_list = false;
  uint32_t next = 0;
  for (std::string_view raw : text_lines(text)) {
    std::string_view line = ascii_trim(raw);
    if (line.starts_with("Auto-detected sources")) {
      in_list = true;
      continue;
    }
    // Entries are indented or marked "*"; anything else after the header is the tool's
    // complaint ("Cannot list sources: …"), never a device.
    if (!in_list || line.empty() || !(raw.starts_with(" ") || raw.starts_with("\t") || raw.starts_with("*"))) continue;
    if (line.starts_with("*")) line = ascii_trim(line.substr(1));
    size_t space = line.find(' ');
    std::string id(line.substr(0, space));
    if (id.empty()) continue;
    std::string description;
    if (space != std::string_view::npos) {
      std::string_view rest = line.substr(space + 1);
      size_t open = rest.find('[');
      size_t close = rest.rfind(']');
      if (open != std::string_view::npos && close != std::string_view::npos && close > open)
        description = std::string(ascii_trim(rest.substr(open + 1, close - open - 1)));
    }
    CaptureSource s;
    s.backend = backend;
    s.source_id = id;
    s.device.index = next++;
    s.device.name = description.empty() ? id : description;
    // A monitor source records what the machine plays, and ALSA's plugins (rate
    // converters, channel mixers, JACK, OSS, the null device) lead to no microphone: all
    // are routing devices in the listing's sense.
    s.device.likely_virtual = name_likely_virtual(s.device.name) || id.ends_with(".monitor") ||
                              (backend == "alsa" && !alsa_source_is_microphone(id));
    out.push_back(std::move(s));
  }
  // ALSA is listed only when the sound server lists no source of its own, so its "pulse" and
  // "pipewire" entries lead to nothing, and "default" only to a card: with no card's
  // capture device in the listing, none of them is a microphone.
  if (backend == "alsa" && std::none_of(out.begin(), out.end(), [](const CaptureSource& s) {
        return alsa_source_is_card(s.source_id) && !s.device.likely_virtual;
      })) {
    for (auto& s : out) s.device.likely_virtual = true;
  }
  return out;
}

Result<std::vector<CaptureSource>> list_capture_sources(const std::filesystem::path& ffmpeg) {
  for (const char* backend : {"pulse", "alsa"}) {
    ProcessSpec spec;
    spec.argv = {ffmpeg.string(), "-hide_banner", "-sources", backend};
    spec.timeout = std::chrono::seconds(20);
    // ffmpeg ends with an error status when a backend cannot list; only the lines count.
    auto run = QLM_TRY(run_process(spec));
    auto sources = parse_source_listing(utf8_lossy(run.out + "\n" + run.err), backend);
    if (sources.empty()) continue;
    if (sources.size() >= 2) sort_input_devices(sources);
    return sources;
  }
  return std::vector<CaptureSource>{};
}

std::vector<AudioInputDevice> devices_of(const std::vector<CaptureSource>& sources) {
  std::vector<AudioInputDevice> out;
  for (const auto& s : sources) out.push_back(s.device);
  return out;
}

std::vector<std::string> capture_argv(const std::filesystem::path& ffmpeg, const std::string& backend,
                                      const std::string& source_id, uint32_t seconds,
                                      const std::filesystem::path& take) {
  return {ffmpeg.string(), "-hide_banner", "-y", "-f", backend, "-i", source_id, "-t", std::to_string(seconds),
          "-ac", "1", "-ar", "44100", "-c:a", "pcm_s16le", take.string()};
}

Result<CaptureOutcome> run_capture(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ChildSpec spec;
  spec.argv = argv;
  spec.in = ChildStream::null();
  spec.out = ChildStream::null();
  spec.err = ChildStream::pipe();
  ChildProcess child = QLM_TRY(ChildProcess::start(spec));

  // The reader owns its end of the pipe and its text, so it can be left behind detached.
  struct Drained {
    std::string text;
  };
  auto drained = std::make_shared<Drained>();
  std::thread reader([fd = std::move(child.err()), drained]() mutable {
    std::string buf;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n > 0) {
        buf.append(chunk, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      break;
    }
    drained->text = is_valid_utf8(buf) ? std::move(buf) : std::string();
  });

  const auto deadline = std::chrono::steady_clock::now() + limit;
  CaptureOutcome outcome;
  for (;;) {
    ChildState st = child.peek();
    if (st == ChildState::Exited) break;
    if (st == ChildState::Unknown) {
      outcome.kind = CaptureOutcome::Kind::WaitFailed;
      outcome.wait_error = std::system_category().message(errno);
      child.release();
      reader.detach();
      return outcome;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      child.kill();
      reader.detach();
      outcome.kind = CaptureOutcome::Kind::TimedOut;
      return outcome;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ExitStatus status = child.wait();
  reader.join();
  outcome.exit_code = status.exit_code;
  outcome.error_output = std::move(drained->text);
  return outcome;
}

}  // namespace qlm::platform
