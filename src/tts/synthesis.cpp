/*
 * The speaking is done by an outside engine or process; the code here shapes its input and checks
 * what comes back. On the engine route, a request becomes JSON parameters, goes through one
 * exchange, and its reply becomes a SynthResponse only after the error and result checks. On the
 * system voice route, text is split into sentences, packed into blocks, spoken into one part file
 * per block, then converted or joined by ffmpeg. That route and the test tone both write under a
 * working name and rename last. The list of installed voices, filled once, is the state kept
 * between calls.
 */
#include "tts/synthesis.hpp"

#include <mutex>

#include "util/media_probe.hpp"
#include "util/tools.hpp"
#include "tts/engine_protocol.hpp"
#include "util/files.hpp"
#include "util/json.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/unicode_text.hpp"

namespace qlm {
namespace {

using nlohmann::json;

constexpr std::chrono::milliseconds kSynthReceive{28800LL * 1000};
constexpr std::chrono::milliseconds kSynthSend{30 * 1000};

AppError type_error(const json& v, const char* expected) { return AppError::json(json_type_error(v, expected)); }

// Tested only on characters right after a sentence end, so an apostrophe inside a word is not
// affected. 0x2019 and 0x201D are the curly closing quotes.
bool is_closer(char32_t c) {
  return c == U'"' || c == U'\'' || c == U')' || c == U']' || c == 0x2019 || c == 0x201D;
}

// Pairs a stock name, compared without regard to case, with the argument for espeak-ng's -v
// option.
struct StockVoice {
  const char* name;
  const char* system_voice;
};
// The stock voices' system-voice stand-ins: a language voice with a variant.
constexpr StockVoice kStockSystemVoices[] = {
    {"Narrator Neutral", "en-us+f3"},
    {"Narrator Warm", "en-gb+f4"},
    {"Character Bright", "en-gb-scotland+f2"},
    {"Character Deep", "en-gb+m3"},
};
// Serves both unknown names and stock voices whose language is not installed.
constexpr const char* kDefaultSystemVoice = "en-us+f3";

// Drops the variant: "en-gb+f4" gives "en-gb". Without a '+', find returns npos and the whole name
// is kept.
std::string voice_language(std::string_view voice) { return std::string(voice.substr(0, voice.find('+'))); }

// When the search finds nothing, the bare name is returned, so a missing tool shows up as a failed
// process start, which the callers handle.
std::string system_voice_tool() {
  if (auto p = search_path("espeak-ng")) return p->string();
  return "espeak-ng";
}

// Uses the error_code overload so that a failed removal is ignored rather than thrown; cleanup
// must not replace the error being reported.
void remove_tree(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

}  // namespace

json synth_request_params(const SynthRequest& req) {
  json p = json::object();
  p["text"] = req.text;
  p["voice_name"] = req.voice_name;
  p["reference_wav"] = req.reference_wav ? json(*req.reference_wav) : json(nullptr);
  p["model"] = req.model;
  p["output_path"] = req.output_path;
  // JSON has no NaN or infinity, so a temperature that is set but not finite is sent as null,
  // while an unset one leaves the member out.
  if (req.temperature) p["temperature"] = std::isfinite(*req.temperature) ? json(*req.temperature) : json(nullptr);
  if (req.seed) p["seed"] = *req.seed;
  if (req.section_gate) p["section_gate"] = *req.section_gate;
  return p;
}

Result<SynthResponse> synth_response_from_json(const json& v) {
  const char* names[] = {"ok", "path", "duration_seconds", "engine", "message", "cloned"};
  // Pointers into `v`, indexed as in `names`; null means the value was not given. Both accepted
  // shapes fill this table, so the type checks below are written once.
  const json* fields[6] = {};
  if (v.is_object()) {
    for (int i = 0; i < 6; ++i)
      if (auto it = v.find(names[i]); it != v.end()) fields[i] = &*it;
    // Only the first five are required. Absence is checked before any type, so an object with a
    // wrong "ok" and no "path" reports the missing field.
    for (int i = 0; i < 5; ++i)
      if (!fields[i]) return fail(AppError::json(std::string("missing field `") + names[i] + "`"));
  } else if (v.is_array()) {
    // With 5 values the last slot stays null and `cloned` keeps its default of false. Past this
    // point slots 0 to 4 are set in either shape, which the dereferences below rely on.
    if (v.size() < 5 || v.size() > 6)
      return fail(AppError::json("invalid length " + std::to_string(v.size()) +
                                 ", expected struct SynthResponse with 6 elements"));
    for (size_t i = 0; i < v.size(); ++i) fields[i] = &v[i];
  } else {
    return fail(type_error(v, "struct SynthResponse"));
  }
  SynthResponse r;
  if (!fields[0]->is_boolean()) return fail(type_error(*fields[0], "a boolean"));
  r.ok = fields[0]->get<bool>();
  if (!fields[1]->is_string()) return fail(type_error(*fields[1], "a string"));
  r.path = fields[1]->get<std::string>();
  // Any JSON number passes, so a whole 3 is read as 3.0.
  if (!fields[2]->is_number()) return fail(type_error(*fields[2], "f64"));
  r.duration_seconds = fields[2]->get<double>();
  if (!fields[3]->is_string()) return fail(type_error(*fields[3], "a string"));
  r.engine = fields[3]->get<std::string>();
  if (!fields[4]->is_string()) return fail(type_error(*fields[4], "a string"));
  r.message = fields[4]->get<std::string>();
  if (fields[5]) {
    if (!fields[5]->is_boolean()) return fail(type_error(*fields[5], "a boolean"));
    r.cloned = fields[5]->get<bool>();
  }
  return r;
}

Result<SynthResponse> engine_synthesize(const EngineLink& engine, const SynthRequest& req, bool* cloning_unavailable) {
  // Cleared before the exchange, so a connection failure or an unreadable reply cannot leave a
  // value from an earlier call.
  if (cloning_unavailable) *cloning_unavailable = false;
  auto raw = rpc_exchange(engine, rpc_request("synthesize", synth_request_params(req)), kSynthReceive, kSynthSend);
  if (!raw) return fail(std::move(raw.error()));
  auto reply = parse_reply(*raw);
  if (!reply) return fail("bad sidecar response: " + reply.error() + "; raw=" + *raw);
  // An "error" member decides even if a "result" stands beside it, and even if its value is null.
  if (reply->is_object() && reply->contains("error")) {
    const json& error = reply->at("error");
    if (cloning_unavailable && error.is_object()) {
      // The code is compared only when it is an integer; an error without a code, or with a text
      // code, leaves the flag false.
      auto code = error.find("code");
      *cloning_unavailable = code != error.end() && code->is_number_integer() && *code == kCloningUnavailableCode;
    }
    // The replace handler matters because dump would otherwise throw on invalid UTF-8 in the
    // engine's message.
    return fail("sidecar error: " + reply->at("error").dump(-1, ' ', false, json::error_handler_t::replace));
  }
  if (!reply->is_object() || !reply->contains("result")) return fail("missing result");
  // A member named twice inside "result" is refused; the parsed reply can no longer show it.
  if (auto checked = parse_json_unique_keys(unicode_trim(*raw), {"result"}); !checked) return fail(std::move(checked.error()));
  return synth_response_from_json(reply->at("result"));
}

const std::vector<std::string>& list_system_voices() {
  static std::once_flag once;
  static std::vector<std::string> voices;
  // A run that cannot start also counts as the one call: the list then stays empty for the life of
  // the process. Nothing writes to the vector afterwards, so the returned reference can be read
  // without a lock.
  std::call_once(once, [] {
    ProcessSpec spec;
    spec.argv = {system_voice_tool(), "--voices"};
    spec.stdin_data = "";
    auto out = run_process(spec);
    if (!out) return;
    // Columns: priority, language, age/gender, voice name, file, other languages.
    const std::string body = utf8_lossy(out->out);
    const auto lines = text_lines(body);
    // Starts at 1 to pass over the heading line. Rows with fewer than two columns have no language
    // and are skipped.
    for (size_t i = 1; i < lines.size(); ++i) {
      auto cols = split_whitespace(lines[i]);
      if (cols.size() >= 2) voices.emplace_back(cols[1]);
    }
  });
  return voices;
}

// The installed list holds languages without variants, so only the part before '+' is looked up.
// For example, " narrator warm " chooses "en-gb+f4"; if "en-gb" is missing but "en-us" is present,
// the answer is "en-us+f3".
std::optional<std::string> pick_system_voice(std::string_view voice_name, const std::vector<std::string>& installed) {
  std::string key = to_lower(unicode_trim(voice_name));
  std::string choice = kDefaultSystemVoice;
  for (const auto& v : kStockSystemVoices)
    if (key == to_lower(v.name)) choice = v.system_voice;
  if (installed.empty()) return std::nullopt;
  auto has = [&](const std::string& voice) {
    return std::find(installed.begin(), installed.end(), voice_language(voice)) != installed.end();
  };
  if (has(choice)) return choice;
  if (has(kDefaultSystemVoice)) return std::string(kDefaultSystemVoice);
  return std::nullopt;
}

// Works on code points so that the curly quotes and wide spaces can be tested as single
// characters. 'He said "Hi." Then left.' gives 'He said "Hi." ' and 'Then left.'. Dots are not
// closers, so "Wait..." gives "Wait.", "." and "."; packing puts such pieces back together.
std::vector<std::string> split_speech_sentences(std::string_view input) {
  std::u32string s = decode_utf8(input);
  std::vector<std::string> out;
  std::u32string cur;
  size_t i = 0;
  while (i < s.size()) {
    char32_t c = s[i++];
    cur.push_back(c);
    if (c == U'.' || c == U'!' || c == U'?' || c == U'\n') {
      while (i < s.size() && is_closer(s[i])) cur.push_back(s[i++]);
      while (i < s.size() && is_white_space(s[i])) cur.push_back(s[i++]);
      out.push_back(encode_utf8(cur));
      cur.clear();
    }
  }
  // Text after the last sentence end still counts as a sentence.
  if (!cur.empty()) out.push_back(encode_utf8(cur));
  return out;
}

// Fills blocks greedily, counting characters rather than bytes. With a limit of 10, sentences of
// 4, 5 and 3 characters give blocks of 9 and 3.
std::vector<std::string> pack_speech_blocks(std::string_view input, size_t limit) {
  std::vector<std::string> blocks;
  std::string current;
  size_t current_chars = 0;
  auto close_current = [&] {
    if (!is_blank(current)) blocks.push_back(current);
    current.clear();
    current_chars = 0;
  };
  for (const std::string& sentence : split_speech_sentences(input)) {
    if (is_blank(sentence)) continue;
    size_t n = char_count(sentence);
    if (current_chars + n <= limit) {
      current += sentence;
      current_chars += n;
      continue;
    }
    close_current();
    if (n <= limit) {
      current = sentence;
      current_chars = n;
      continue;
    }
    // The sentence alone exceeds the limit, so it is rebuilt word by word with single spaces. With
    // a limit of 10, "aaaa bbbb cccc" gives "aaaa bbbb" (9) and then "cccc".
    std::string piece;
    size_t piece_chars = 0;
    for (std::string_view word : split_whitespace(sentence)) {
      size_t w = char_count(word);
      // The 1 is the joining space. It is counted for the first word too, but then `piece` is
      // empty and nothing is pushed, so a word longer than the limit becomes a piece of its own.
      if (piece_chars + w + 1 > limit) {
        if (!piece.empty()) blocks.push_back(piece);
        piece = word;
        piece_chars = w;
      } else {
        if (!piece.empty()) {
          piece += ' ';
          ++piece_chars;
        }
        piece += word;
        piece_chars += w;
      }
    }
    if (!is_blank(piece)) {
      current = piece;
      current_chars = piece_chars;
    }
  }
  close_current();
  return blocks;
}

// A quoted string cannot hold an apostrophe, so the quote is closed, an escaped one added and the
// quote reopened: it's.wav becomes 'it'\''s.wav'.
std::string concat_list_line(std::string_view path) {
  std::string escaped;
  for (char c : path) {
    if (c == '\'') escaped += "'\\''";
    else escaped.push_back(c);
  }
  return "file '" + escaped + "'\n";
}

Result<double> synthesize_with_system_voice(const std::string& input, const std::string& voice_name,
                                            const fs::path& output_path) {
  if (is_blank(input)) return fail("nothing to narrate");
  fs::path out_dir = output_path.parent_path();
  if (!out_dir.empty())
    if (auto r = create_dir_all(out_dir); !r) return fail(std::move(r.error()));
  std::optional<std::string> voice = pick_system_voice(voice_name, list_system_voices());
  std::vector<std::string> blocks = pack_speech_blocks(input);

  // For "ch1.wav" this is "ch1.parts" beside the output. It is emptied first so that parts from an
  // interrupted run cannot pass the existence check below.
  fs::path work = fs::path(output_path).replace_extension("parts");
  remove_tree(work);
  if (auto r = create_dir_all(work); !r) return fail(std::move(r.error()));

  std::vector<fs::path> parts;
  const std::string tool = system_voice_tool();
  for (size_t i = 0; i < blocks.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "part_%04zu", i);
    fs::path text_file = work / (std::string(name) + ".txt");
    fs::path part = work / (std::string(name) + ".wav");
    // The block goes in a file: a text given as an argument could be read as an option.
    if (auto w = write_file(text_file, blocks[i]); !w) {
      remove_tree(work);
      return fail(std::move(w.error()));
    }
    ProcessSpec spec;
    // "-b 1" tells espeak-ng that the text file is UTF-8.
    spec.argv = {tool, "-b", "1"};
    // Without a picked voice, -v is left out and the tool uses its own default.
    if (voice) spec.argv.insert(spec.argv.end(), {"-v", *voice});
    spec.argv.insert(spec.argv.end(), {"-f", text_file.string(), "-w", part.string()});
    auto run = run_process(spec);
    std::string nth = std::to_string(i + 1) + " of " + std::to_string(blocks.size());
    if (!run) {
      remove_tree(work);
      return fail("espeak-ng failed to start: " + run.error().what());
    }
    if (!run->success()) {
      remove_tree(work);
      if (auto full = tool_write_error(run->out + run->err)) return fail(std::move(*full));
      return fail("espeak-ng failed on block " + nth);
    }
    // A successful exit is not enough: the part must exist before ffmpeg is given its path.
    if (!fs::exists(part)) {
      remove_tree(work);
      return fail("espeak-ng wrote no audio for block " + nth);
    }
    parts.push_back(part);
  }

  // Gathers the ffmpeg stage so that each of its early returns passes through the single removal
  // of the working folder below.
  auto finish = [&]() -> Status {
    if (!out_dir.empty())
      if (auto r = create_dir_all(out_dir); !r) return fail(std::move(r.error()));
    const std::string ffmpeg = init_ffmpeg_path().string();
    // The recording is made under a working name and replaces the earlier one only whole.
    const WorkingFile made(working_file_path(output_path, "part"));
    // A single part needs no list, but is still converted to mono 44.1 kHz. "-f wav" fixes the
    // format whatever extension the working name has.
    if (parts.size() == 1) {
      ProcessSpec spec;
      spec.argv = {ffmpeg, "-y", "-i", parts[0].string(), "-ac", "1", "-ar", "44100", "-f", "wav", made.path().string()};
      auto run = run_process(spec);
      if (!run) return fail(std::move(run.error()));
      if (auto full = tool_write_error(run->err)) return fail(std::move(*full));
      if (!run->success()) return fail("ffmpeg conversion of speech block failed");
      return rename_into_place(made.path(), output_path);
    }
    fs::path list = fs::path(output_path).replace_extension("concat.txt");
    if (!is_valid_utf8(list.native()) || !is_valid_utf8(output_path.native())) return fail("non-utf8 path");
    std::string body;
    for (const auto& p : parts) body += concat_list_line(utf8_lossy(p.native()));
    if (auto w = write_file(list, body); !w) return fail(std::move(w.error()));
    ProcessSpec spec;
    // "-safe 0" is needed because ffmpeg's concat reader otherwise refuses absolute paths. The
    // parts are joined in list order, which is block order.
    spec.argv = {ffmpeg, "-y", "-f", "concat", "-safe", "0", "-i", list.string(), "-ac", "1", "-ar", "44100",
                 "-f", "wav", made.path().string()};
    auto run = run_process(spec);
    std::error_code ec;
    // Removed before the run is judged, so success and failure alike leave no list behind.
    fs::remove(list, ec);
    if (!run) return fail(std::move(run.error()));
    if (auto full = tool_write_error(run->err)) return fail(std::move(*full));
    if (!run->success()) return fail("ffmpeg failed to join speech blocks");
    return rename_into_place(made.path(), output_path);
  };
  Status done = finish();
  remove_tree(work);
  if (!done) return fail(std::move(done.error()));
  // Measured from the finished file, since the length of spoken text is not known beforehand.
  return probe_duration(output_path);
}

// For example, 10 words give 3.5 s, 2 words give 0.7 raised to 1 s, and 400 words give 140 cut to
// 120 s. Blank text counts as one word.
double mock_tone_seconds(std::string_view input) {
  size_t words = split_whitespace(input).size();
  double seconds = static_cast<double>(std::max<size_t>(words, 1)) * 0.35;
  if (seconds < 1.0) seconds = 1.0;
  if (seconds > 120.0) seconds = 120.0;
  return seconds;
}

// Unlike the system voice, this accepts blank text and answers the requested length without
// measuring the file.
Result<double> synthesize_mock_tone(const std::string& input, const fs::path& output_path) {
  if (output_path.has_parent_path())
    if (auto r = create_dir_all(output_path.parent_path()); !r) return fail(std::move(r.error()));
  double seconds = mock_tone_seconds(input);
  const WorkingFile made(working_file_path(output_path, "part"));
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string(), "-y", "-f", "lavfi", "-i",
               "sine=frequency=220:sample_rate=44100:duration=" + plain_decimal(seconds), "-ac", "1",
               "-f", "wav", made.path().string()};
  auto run = run_process(spec);
  if (!run) return fail(std::move(run.error()));
  // ffmpeg can exit with 0 after it failed to write the end of its output: its own words decide.
  if (auto full = tool_write_error(run->err)) return fail(std::move(*full));
  if (!run->success()) return fail("ffmpeg mock synth failed");
  QLM_TRY(rename_into_place(made.path(), output_path));
  return seconds;
}

}  // namespace qlm
