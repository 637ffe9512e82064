// The podcast road's two costly steps, each on its own: writing the feed folder for 50
// episodes (XML, disclosure and 50 audio copies of a 1 MiB MP3), and narrating plus mastering
// episode audio, reported as seconds of work per minute of audio ("per_audio_minute").
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "audio/master.hpp"
#include "podcast/feed.hpp"
#include "tts/synthesis.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qlm;

// Makes the folder on the first call and hands the same path to each later one, so both benchmarks
// share it. mkdtemp writes the generated suffix into the string's own buffer, which is why tmpl is
// a plain local string and is returned only afterwards.
const fs::path& work_dir() {
  static fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "qlm-podcast-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

void BM_FeedExportOf50Episodes(benchmark::State& state) {
  const fs::path project = work_dir() / "project";
  fs::create_directories(project / "episodes");
  // The feed publishes only MP3 streams it can read: one of about 1 MiB, copied 50 times.
  const fs::path sample = work_dir() / "sample.mp3";
  ProcessSpec gen;
  // 44 seconds at 192 kbit/s is 44 * 192000 / 8 = 1,056,000 bytes, just over 1 MiB.
  gen.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-f", "lavfi", "-i",
              "sine=frequency=300:sample_rate=44100:duration=44", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "192k",
              sample.string()};
  auto made = run_process(gen);
  if (!made || !made->success()) {
    state.SkipWithError("ffmpeg could not make the sample MP3");
    return;
  }
  std::vector<Episode> items;
  for (int i = 1; i <= 50; ++i) {
    Episode e;
    e.id = "episode-" + std::to_string(i);
    // XML text can't hold a bare ampersand, so each title gives the feed writer something to
    // escape.
    e.title = "Episode " + std::to_string(i) + " & friends";
    e.script_json = R"({"segments":[{"text":")" + std::string(800, 'w') + R"("}]})";
    e.audio_path = (project / "episodes" / ("episode_" + std::to_string(i) + ".mp3")).string();
    e.duration_seconds = 600;
    e.updated_at = "2026-12-15T02:38:32+00:00";
    // The library may call this function several times while it settles the iteration count, and
    // the work folder stays the same. Without overwrite_existing the second call would throw on
    // the copies of the first.
    fs::copy_file(sample, *e.audio_path, fs::copy_options::overwrite_existing);
    items.push_back(std::move(e));
  }
  Project p;
  p.title = "Show";
  p.author = "Author";
  // The sample, its 50 copies and the episode list are ready by now, so only the export is timed.
  for (auto _ : state) {
    auto r = write_podcast_feed(p, items, project / "feed", "https://cdn.example", "Synthetic narration.",
                                "Show by Author", project);
    if (!r) state.SkipWithError(r.error().what().c_str());
  }
}
BENCHMARK(BM_FeedExportOf50Episodes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NarrateAndMasterPerAudioMinute(benchmark::State& state) {
  std::string text;
  // 30 sentences of 12 words, 360 words in all.
  for (int i = 0; i < 30; ++i) text += "The keeper climbed the stair and lit the lamp against the storm. ";
  const fs::path wav = work_dir() / "episode.wav";
  const fs::path mp3 = work_dir() / "episode.mp3";
  double audio_seconds = 0;
  for (auto _ : state) {
    auto seconds = synthesize_with_system_voice(text, "Narrator", wav);
    // The tone stands in when the system voice gives an error, so the reported figure belongs to
    // whichever of the two produced the audio.
    if (!seconds) seconds = synthesize_mock_tone(text, wav);
    if (!seconds) {
      state.SkipWithError(seconds.error().what().c_str());
      break;
    }
    audio_seconds += *seconds;
    if (!master_to_mp3(wav, mp3, MasteringSettings{"mono", -20.0, -3.0})) state.SkipWithError("mastering failed");
  }
  state.counters["audio_minutes"] = audio_seconds / 60.0;
  // kIsRate divides the audio minutes by the elapsed seconds and kInvert turns the result over.
  // Four minutes of audio made in 10 s give 0.4, reported as 2.5 s of work per minute.
  state.counters["per_audio_minute"] =
      benchmark::Counter(audio_seconds / 60.0, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_NarrateAndMasterPerAudioMinute)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
