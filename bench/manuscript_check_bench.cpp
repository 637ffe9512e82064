// The manuscript check of a narrated chapter, per minute of audio: the whole check with
// speech recognition (the stock engine: flite narration heard by pocketsphinx, its pieces
// on every core) against one bare single-threaded pocketsphinx decode of the same file
// (converted to 16 kHz, the decoder loaded, the whole file decoded), with the engine's
// words compared to those of one decoder; and the check's own work with recognition left out
// (alignment, re-listening and confirmation steps, placement at pauses, the records). Also
// how long the database lock is held: a prober thread takes the lock every millisecond
// while a check runs and keeps its longest wait.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "db/span.hpp"
#include "faithfulness/check.hpp"
#include "faithfulness/section_flags.hpp"
#include "stock_studio.hpp"
#include "tts/engine_process.hpp"
#include "tts/synthesis.hpp"
#include "tts/text_prep.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using namespace faithfulness;

const char* kParagraph =
    "The harbour town woke slowly on the first cold morning of the year. Fishing boats rocked against the old "
    "stone wall while gulls circled over the market, calling to each other above the nets. Martha opened the "
    "bakery at six, as she had done for forty years, and the smell of warm bread drifted down the narrow street "
    "toward the water. A young teacher walked past with a bundle of books under her arm.";

struct Studio : bench::StockStudio {
  Chapter chapter;
  fs::path wav;
  double audio_minutes = 0;
  std::optional<TranscriptResult> heard;  // the real recogniser's answer, kept for the check without it

  Studio() : StockStudio("check-bench") {
    if (!error.empty()) return;
    std::string text;
    for (int i = 0; i < 4; ++i) text += (text.empty() ? "" : "\n\n") + std::string(kParagraph);
    wav = dir / "01.wav";
    chapter.id = new_uuid();
    chapter.project_id = project_id;
    chapter.chapter_number = 1;
    {
      std::lock_guard lk(state->db_lock);
      (void)state->db.execute(
          "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state, audio_raw_path) "
          "VALUES (?1, ?2, 1, 'One', ?3, 'generated', ?4)",
          {chapter.id, chapter.project_id, text, wav.string()});
    }
    (void)insert_span(*state, split_text_into_spans(chapter.id, text));
    std::lock_guard lk(state->engine->lock);
    if (auto r = ensure_voice_engine(*state->engine, voice_engine_script_path()); !r) {
      error = r.error().what();
      return;
    }
    SynthRequest req;
    req.text = text;
    req.voice_name = "Narrator Neutral";
    req.model = "nano";
    req.output_path = wav.string();
    auto spoken = engine_synthesize(state->engine->link(), req);
    if (!spoken || !spoken->ok) {
      error = spoken ? spoken->message : spoken.error().what();
      return;
    }
    audio_minutes = spoken->duration_seconds / 60.0;
  }
};

Studio& studio() {
  static Studio s;
  return s;
}

// One bare pocketsphinx decode: ffmpeg to 16 kHz mono, the decoder loaded, the whole file
// decoded on one thread. Prints the number of words.
const char* kBareDecode = R"(
import os, subprocess, sys, tempfile, wave
import pocketsphinx
from pocketsphinx import Decoder
with tempfile.TemporaryDirectory() as work:
    wav = os.path.join(work, "16k.wav")
    subprocess.run([sys.argv[2], "-v", "error", "-y", "-i", sys.argv[1], "-ar", "16000", "-ac", "1",
                    "-c:a", "pcm_s16le", wav], check=True)
    model = pocketsphinx.get_model_path()
    config = Decoder.default_config()
    config.set_string("-hmm", os.path.join(model, "en-us"))
    config.set_string("-lm", os.path.join(model, "en-us.lm.bin"))
    config.set_string("-dict", os.path.join(model, "cmudict-en-us.dict"))
    config.set_string("-logfn", os.devnull)
    decoder = Decoder(config)
    with wave.open(wav, "rb") as w:
        data = w.readframes(w.getnframes())
    decoder.start_utt()
    decoder.process_raw(data, False, True)
    decoder.end_utt()
    print(len([s for s in decoder.seg() if s.word[0] not in "<["]))
)";

// The engine's recogniser with one decoder on the file as the engine converts it: its words
// as "word start end" lines.
const char* kOneDecoder = R"(
import os, subprocess, sys, tempfile
sys.path.insert(0, os.path.dirname(os.path.abspath(sys.argv[3])))  # the server script's package
from qlm_voice_engine import recognition
with tempfile.TemporaryDirectory() as work:
    wav = os.path.join(work, "16k.wav")
    subprocess.run([sys.argv[2], "-nostdin", "-y", "-loglevel", "error", "-i", "file:" + sys.argv[1], "-ar", "16000",
                    "-ac", "1", "-c:a", "pcm_s16le", "file:" + wav], check=True)
    for w in recognition.Recognizer("/usr/bin/python3", 1).words(wav):
        print(w["word"], repr(w["start"]), repr(w["end"]))
)";

bool same_words(const std::vector<WordTimestamp>& heard, const std::string& lines) {
  std::istringstream in(lines);
  size_t i = 0;
  std::string word;
  double start = 0, end = 0;
  for (; in >> word >> start >> end; ++i)
    if (i >= heard.size() || heard[i].word != word || heard[i].start != start || heard[i].end != end) return false;
  return i == heard.size();
}

// The longest wait for the database lock seen by a thread that takes it every millisecond.
class LockProber {
 public:
  explicit LockProber(AppState& s) : state_(s), thread_([this] { run(); }) {}
  ~LockProber() { stop(); }
  double stop() {
    if (thread_.joinable()) {
      done_ = true;
      thread_.join();
    }
    return longest_ms_;
  }

 private:
  void run() {
    while (!done_) {
      const auto t0 = std::chrono::steady_clock::now();
      { std::lock_guard lk(state_.db_lock); }
      longest_ms_ = std::max(longest_ms_, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  AppState& state_;
  std::atomic<bool> done_{false};
  double longest_ms_ = 0;
  std::thread thread_;
};

void BM_CheckWithRecognition(benchmark::State& st) {
  Studio& s = studio();
  if (!s.error.empty()) return st.SkipWithError(s.error.c_str());
  double check_wall = 0, bare_wall = 0, longest_wait = 0;
  const std::string ffmpeg = init_ffmpeg_path().string();
  {
    // The engine's words against those of one decoder (both on the same 16 kHz copy).
    auto heard = engine_transcribe(s.state->engine->link(), s.wav);
    if (!heard) return st.SkipWithError(heard.error().what().c_str());
    s.heard = *heard;
    ProcessSpec one{
        .argv = {"/usr/bin/python3", "-c", kOneDecoder, s.wav.string(), ffmpeg, voice_engine_script_path().string()}};
    auto ran = run_process(one);
    if (!ran || !ran->success()) return st.SkipWithError("the one-decoder recognition failed");
    st.counters["words_same_as_one_decoder"] = same_words(heard->words, ran->out) ? 1 : 0;
  }
  for (auto _ : st) {
    auto t0 = std::chrono::steady_clock::now();
    ProcessSpec bare{.argv = {"/usr/bin/python3", "-c", kBareDecode, s.wav.string(), ffmpeg}};
    auto ran = run_process(bare);
    if (!ran || !ran->success()) return st.SkipWithError("the bare pocketsphinx decode failed");
    auto t1 = std::chrono::steady_clock::now();
    LockProber prober(*s.state);
    auto outcome = run_faithfulness_check(*s.state, s.chapter, s.wav, "flite");
    auto t2 = std::chrono::steady_clock::now();
    longest_wait = std::max(longest_wait, prober.stop());
    if (!outcome) return st.SkipWithError(outcome.error().what().c_str());
    st.SetLabel(fmt::format("mean WER {:.3f}, {}", outcome->mean_wer.value_or(-1), outcome->summary));
    bare_wall += std::chrono::duration<double>(t1 - t0).count();
    check_wall += std::chrono::duration<double>(t2 - t1).count();
  }
  const double n = static_cast<double>(st.iterations());
  st.counters["audio_min"] = s.audio_minutes;
  st.counters["check_s_per_audio_min"] = check_wall / n / s.audio_minutes;
  st.counters["bare_asr_s_per_audio_min"] = bare_wall / n / s.audio_minutes;
  st.counters["check_over_bare_asr"] = check_wall / bare_wall;
  st.counters["db_lock_longest_wait_ms"] = longest_wait;
}
BENCHMARK(BM_CheckWithRecognition)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

// Everything the check does after recognition, on the recogniser's own answer.
void BM_CheckWithoutRecognition(benchmark::State& st) {
  Studio& s = studio();
  if (!s.error.empty()) return st.SkipWithError(s.error.c_str());
  if (!s.heard) return st.SkipWithError("run BM_CheckWithRecognition first");
  auto spans = *list_chapter_spans(*s.state, s.chapter.id);
  std::vector<Passage> passages;
  for (const auto& sp : spans) passages.emplace_back(sp.span_index, sp.text_content);
  LexiconPairs lexicon;
  {
    std::lock_guard lk(s.state->db_lock);
    lexicon = *load_lexicon(s.state->db, s.chapter.project_id);
  }
  auto no_clip = [](auto&&...) -> std::optional<ClipTranscript> { return std::nullopt; };
  double hold_ms = 0;
  for (auto _ : st) {
    TimedTokens tokens = tokens_with_times(s.heard->words);
    std::vector<std::string> reference;
    for (const auto& p : passages)
      for (auto& w : normalize_words(p.second)) reference.push_back(std::move(w));
    std::vector<std::string> words = normalize_words(tokens.text);
    std::vector<TimePair> times = tokens.times;
    if (words.size() == times.size()) relisten_missed_runs(reference, words, times, no_clip);
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w;
    auto report = chapter_faithfulness_report(1, "", passages, text, times, lexicon);
    report = confirm_missing_sentences(report, s.wav, ClipHearing(no_clip), 1, "", passages);
    const auto t0 = std::chrono::steady_clock::now();
    {
      std::lock_guard lk(s.state->db_lock);
      (void)save_chapter_qc(s.state->db, s.chapter.project_id, s.chapter.id, spans, report, text, "pocketsphinx",
                            std::nullopt, CheckMetadata{});
      (void)merge_generate_time_flags(s.state->db, s.chapter.project_id, s.chapter.id, spans,
                                      section_qc_json_path(s.wav));
    }
    hold_ms = std::max(hold_ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  st.counters["audio_min"] = s.audio_minutes;
  st.counters["s_per_audio_min"] =
      benchmark::Counter(s.audio_minutes * static_cast<double>(st.iterations()), benchmark::Counter::kIsRate |
                                                                                      benchmark::Counter::kInvert);
  st.counters["db_lock_hold_ms"] = hold_ms;
}
BENCHMARK(BM_CheckWithoutRecognition)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qlm

BENCHMARK_MAIN();
