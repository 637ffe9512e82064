/*
 * Turns a recording into words with start and end times, through the voice engine when it answers
 * a ping and otherwise through whisper-cli run as a child process. On the local path the audio is
 * resampled into one scratch folder, the recognizer writes JSON into another, and that JSON is
 * read by token or, failing that, by segment. The same model search serves both the transcription
 * and the status functions. This code keeps no state between calls: the model folders are looked
 * through anew each time.
 */
#include "tts/asr.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "tts/engine_handle.hpp"
#include "util/files.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"

namespace qlm {
namespace {

// The order is the ranking: pick_asr_model takes the first name that qualifies, so a larger model
// beats a smaller one and, within a size, the ".en" file beats the multilingual one.
const char* const kPreferredModels[] = {"ggml-small.en.bin", "ggml-small.bin", "ggml-base.en.bin",
                                        "ggml-base.bin",     "ggml-tiny.en.bin", "ggml-tiny.bin"};
const char* const kOpenAiWhisperModels[] = {"tiny.en.pt", "tiny.pt", "base.en.pt", "base.pt"};
constexpr uintmax_t kMinModelBytes = 1000000;
// whisper.cpp's full JSON (every token with its times) for one piece of at most an hour.
constexpr uint64_t kWhisperJsonCap = 256ull << 20;

// For messages and status fields only. The lossy conversion may change a name that is not UTF-8,
// so files are opened and passed to processes by their real path.
std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

// stat follows symbolic links, so a link to a model counts. A missing file, a folder or a file of
// exactly 1,000,000 bytes does not.
bool larger_than_min(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uintmax_t>(st.st_size) > kMinModelBytes;
}

bool qualifies(const fs::path& p) {
  const std::string name = p.filename().native();
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name.substr(dot + 1) != "bin") return false;
  if (!is_valid_utf8(name) || name.size() <= 4 || !name.starts_with("ggml-")) return false;
  return larger_than_min(p);
}

bool is_number(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number();
}

// Millisecond offsets of a token or segment; nullopt without an "offsets" object holding
// both numbers.
std::optional<std::pair<double, double>> offsets_of(const nlohmann::json& item) {
  auto off = item.find("offsets");
  if (off == item.end() || !off->is_object() || !is_number(*off, "from") || !is_number(*off, "to")) return std::nullopt;
  // Milliseconds become seconds here, so 1500 is 1.5; the rest of the code works in seconds.
  return std::pair{off->at("from").get<double>() / 1000.0, off->at("to").get<double>() / 1000.0};
}

bool has_alnum(const std::string& s) {
  for (char32_t c : decode_utf8(s))
    if (is_alphanumeric(c)) return true;
  return false;
}

// Whisper cuts words into sub-word tokens; a token without a leading space continues the
// word before it. Punctuation joins the word without stretching its end time.
std::vector<WordTimestamp> token_words(const nlohmann::json& items) {
  // Tokens " nar" (0 to 300 ms), "ration" (300 to 700) and "." (700 to 900) become the one word
  // "narration." from 0.0 to 0.7. The list runs on across segments, so a segment that opens
  // without a space continues the last word of the one before.
  std::vector<WordTimestamp> words;
  for (const auto& item : items) {
    // at() throws when the key is absent; whisper_words calls this only after
    // every_item_has_tokens has passed.
    for (const auto& token : item.at("tokens")) {
      if (!token.is_object()) continue;
      auto t = token.find("text");
      if (t == token.end() || !t->is_string()) continue;
      const std::string text = t->get<std::string>();
      // Bracketed markers such as "[_BEG_]" are whisper's control tokens, not speech, and would
      // otherwise be glued to a word.
      if (text.empty() || (text.size() >= 2 && text.starts_with("[_") && text.ends_with("]"))) continue;
      auto off = offsets_of(token);
      if (!off) continue;
      const double start = off->first;
      // A token that ends before it starts gets zero length, so its text is kept without a
      // negative duration.
      const double end = std::max(off->second, start);
      if (!words.empty() && text.front() != ' ') {
        WordTimestamp& last = words.back();
        last.word += text;
        if (has_alnum(text)) last.end = std::max(last.end, end);
        continue;
      }
      words.push_back({std::string(unicode_trim(text)), start, end});
    }
  }
  // Blank words are removed only now because a lone " " token opens an empty word that the next
  // token may still fill.
  std::erase_if(words, [](const WordTimestamp& w) { return unicode_trim(w.word).empty(); });
  return words;
}

// True for an empty list as well, which then gives no words.
bool every_item_has_tokens(const nlohmann::json& items) {
  return std::all_of(items.begin(), items.end(), [](const nlohmann::json& item) {
    return item.is_object() && item.contains("tokens") && item.at("tokens").is_array();
  });
}

}  // namespace

std::vector<WordTimestamp> parse_whisper_json(const nlohmann::json& doc) {
  std::vector<WordTimestamp> words;
  if (!doc.is_object()) return words;
  auto list = doc.find("transcription");
  // "segments" is tried only when "transcription" is absent; a "transcription" that is not an
  // array gives no words.
  if (list == doc.end()) list = doc.find("segments");
  if (list == doc.end() || !list->is_array()) return words;
  for (const auto& item : *list) {
    if (!item.is_object()) continue;
    auto t = item.find("text");
    std::string text = t != item.end() && t->is_string() ? std::string(unicode_trim(t->get<std::string>())) : std::string();
    if (text.empty()) continue;
    auto off = offsets_of(item);
    if (!off || off->second < off->first) continue;
    words.push_back({std::move(text), off->first, off->second});
  }
  return words;
}

std::vector<WordTimestamp> whisper_words(const nlohmann::json& doc) {
  if (doc.is_object()) {
    auto list = doc.find("transcription");
    // All or nothing: one segment without a token array sends the whole document to the segment
    // reading, so the two kinds of timing are never mixed.
    if (list != doc.end() && list->is_array() && every_item_has_tokens(*list)) return token_words(*list);
  }
  return parse_whisper_json(doc);
}

std::optional<fs::path> pick_asr_model(const fs::path& folder) {
  for (const char* name : kPreferredModels) {
    if (qualifies(folder / name)) return folder / name;
  }
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<fs::path> found;
  // An error while listing ends the walk, but the files found so far still count.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (qualifies(it->path())) found.push_back(it->path());
  }
  if (found.empty()) return std::nullopt;
  // Directory order is unspecified, so sorting by name keeps the choice stable:
  // "ggml-large-v3.bin" comes before "ggml-medium.bin".
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return found.front();
}

// Answers a model file, not a folder. Place outranks size: a tiny model in models/asr wins over a
// small one in the models folder itself.
std::optional<fs::path> asr_models_dir(const fs::path& models_dir) {
  if (auto m = pick_asr_model(models_dir / "asr")) return m;
  if (auto m = pick_asr_model(models_dir)) return m;
  std::vector<fs::path> more;
  if (auto checkout = build_folder()) more.push_back(*checkout / "resources" / "asr");
  if (auto exe = executable_dir()) {
    more.push_back(*exe / "../Resources/_up_/models/asr");
    more.push_back(*exe / "../Resources/asr");
    more.push_back(*exe / "asr");
  }
  for (const auto& folder : more) {
    if (auto m = pick_asr_model(folder)) return m;
  }
  return std::nullopt;
}

AsrStatus asr_engine_status(const fs::path& models_dir) {
  AsrStatus s;
  auto binary = find_whisper_binary();
  auto model = asr_models_dir(models_dir);
  // Both paths are filled in whatever the verdict, so with engine "none" a caller can still see
  // which half was found.
  if (binary) s.binary_path = path_text(*binary);
  if (model) s.model_path = path_text(*model);
  if (binary && model) {
    s.engine = "whisper.cpp";
  } else if (std::any_of(std::begin(kOpenAiWhisperModels), std::end(kOpenAiWhisperModels),
                         [&](const char* n) { return larger_than_min(models_dir / "asr" / n); })) {
    s.engine = "openai-whisper";
  } else {
    s.engine = "none";
    s.message = kAsrNotInstalled;
  }
  s.ready = s.engine != "none";
  return s;
}

AsrStatus recognition_status(const fs::path& models_dir, const std::optional<EngineStatus>& engine) {
  AsrStatus s = asr_engine_status(models_dir);
  // Recognition goes to the running engine first (transcribe), so its recogniser counts.
  if (!s.ready && engine && engine->asr_engine) {
    s.engine = *engine->asr_engine;
    // asr_engine_status set the not-installed message, which no longer holds once the engine
    // supplies the recogniser. Any local path found stays in the status.
    s.message.reset();
    s.ready = true;
  }
  return s;
}

Result<TranscriptResult> transcribe_with_whisper_cpp(const fs::path& audio, const fs::path& models_dir) {
  fs::path input = audio;
  // Each run's scratch folders are private (made with mkdtemp) and go when it ends.
  std::optional<TempFolder> dir16k;
  if (auto made = TempFolder::make("qlm-asr-16k-")) {
    // Held by the function-wide optional, not this block, because `input` may point into the
    // folder until whisper-cli has read it.
    dir16k.emplace(std::move(*made));
    const fs::path wav = dir16k->path() / "asr16k.wav";
    ProcessSpec ff;
    ff.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-i", audio.string(), "-ar", "16000",
               "-ac", "1", "-c:a", "pcm_s16le", wav.string()};
    auto ran = run_process(ff);
    // The recognizer reads most formats itself; a failed conversion is not an error.
    if (ran && ran->success() && is_regular_file_followed(wav)) input = wav;
  }

  auto binary = find_whisper_binary();
  auto model = asr_models_dir(models_dir);
  if (!binary || !model) return fail(kAsrNotInstalled);
  auto check = TempFolder::make("qlm-asr-check-");
  if (!check) return fail("temp dir for ASR: " + check.error().what());

  auto run = [&]() -> Result<TranscriptResult> {
    const fs::path out_base = check->path() / "check";
    ProcessSpec spec;
    // "-ojf" asks for the full JSON, whose token arrays whisper_words needs for word times. "-l
    // en" fixes the language to English even for a multilingual model.
    spec.argv = {binary->string(), "-m", model->string(), "-f", input.string(), "-l", "en", "-np", "-ojf", "-of",
                 out_base.string()};
    auto ran = run_process(spec);
    if (!ran) return fail("whisper.cpp failed to start: " + ran.error().what());
    fs::path json_file = out_base;
    // "-of" takes a name without its extension and whisper-cli adds ".json", so the file to look
    // for is check.json.
    json_file += ".json";
    if (!ran->success() || !is_regular_file_followed(json_file))
      return fail("whisper.cpp failed: " + std::string(unicode_trim(utf8_lossy(ran->err))));
    auto body = read_file(json_file, kWhisperJsonCap);
    if (!body) return fail("whisper.cpp JSON was unreadable (" + body.error().what() + ")");
    nlohmann::json doc;
    // Only the parse can throw on bad input. The readers test each type before using a value, so
    // valid JSON of an odd shape just yields fewer words.
    try {
      doc = nlohmann::json::parse(*body);
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string("whisper.cpp JSON was invalid (") + e.what() + ")");
    }
    TranscriptResult r;
    r.words = whisper_words(doc);
    std::string joined;
    // The text is built from the timed words, so the two always agree.
    for (const auto& w : r.words) {
      if (!joined.empty()) joined += ' ';
      joined += w.word;
    }
    r.text = std::string(unicode_trim(joined));
    // A recording with no recognized words is a failure, so a successful result always has text.
    if (r.text.empty()) return fail("whisper.cpp produced an empty transcript");
    r.engine = "whisper.cpp (" + utf8_lossy(model->filename().native()) + ")";
    return r;
  };
  return run();
}

Result<TranscriptResult> transcribe(const fs::path& audio, const fs::path& models_dir, VoiceEngineHandle* engine,
                                    const HearingProgress& progress, std::string_view expected_text) {
  if (!is_regular_file_followed(audio)) return fail("audio file is missing: " + path_text(audio));
  // The ping only asks; an engine that is not running is not started here.
  if (engine && engine_ping(engine->link())) {
    auto heard = engine_transcribe(engine->link(), audio, progress, expected_text);
    if (heard) return heard;
    auto local = transcribe_with_whisper_cpp(audio, models_dir);
    if (local) return local;
    return fail(std::move(heard.error()));
  }
  // Checked up front so that no ffmpeg conversion is run when there is no recognizer to use it.
  if (!find_whisper_binary() || !asr_models_dir(models_dir)) return fail(kAsrNotInstalled);
  return transcribe_with_whisper_cpp(audio, models_dir);
}

}  // namespace qlm
