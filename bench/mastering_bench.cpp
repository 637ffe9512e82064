// Mastering and checking an hour of narration, each against the one bare ffmpeg run it
// cannot do without, timed in the same process so machine load affects both alike:
//   Mastering60  master_to_mp3 vs one "loudnorm + MP3 encode" pass (ratio, times real time);
//   AcxCheck60   analyze_mp3 vs one volumedetect pass over the master.
// Each side's processor time (its programs' included) is compared too (cpu_ratio): what the
// work costs, which a loaded machine changes less than the wall time of programs that run
// side by side.
// Each runs five pairs, the two sides one after the other, and gives the median of each
// side and the machine's load average before and after (this machine is shared).
// The hour is a short flite clip looped with ffmpeg, made once and kept in /tmp/qlm-bench.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <vector>

#include "audio/acx_check.hpp"
#include "audio/master.hpp"
#include "audio/measure.hpp"
#include "util/tools.hpp"
#include "util/process.hpp"

#include <spdlog/spdlog.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kDir = "/tmp/qlm-bench";
constexpr double kSeconds = 3600.0;

void run(const std::vector<std::string>& argv) {
  qlm::ProcessSpec spec;
  spec.argv = argv;
  spec.stdout_file = "/dev/null";
  spec.merge_stderr = true;
  auto r = qlm::run_process(spec);
  if (!r || !r->success()) throw std::runtime_error("failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : ""));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The one-minute load average.
double load_now() {
  double load = 0;
  std::ifstream("/proc/loadavg") >> load;
  return load;
}

constexpr int kPairs = 5;

// Processor seconds (user and system) of this process and of the children it has reaped.
double cpu_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    ::getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// The wall time of `f`, and the processor time it cost (its programs' included) in `cpu`:
// on a loaded machine the wall time of several programs running side by side says less
// than what they cost.
double seconds_of(const std::function<void()>& f, std::vector<double>* cpu = nullptr) {
  const double c0 = cpu_seconds();
  auto t0 = Clock::now();
  f();
  const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  if (cpu) cpu->push_back(cpu_seconds() - c0);
  return wall;
}

// The hour of narration: about half a minute of flite speech looped to 60 minutes.
const fs::path& chapter_wav() {
  static const fs::path wav = [] {
    fs::create_directories(kDir);
    fs::path out = kDir / "chapter60.wav";
    if (fs::exists(out)) return out;
    fs::path txt = kDir / "clip.txt";
    std::ofstream(txt) << "Chapter one. The lighthouse keeper climbed the stairs before dawn, counting each step as "
                          "his father had. The lamp was cold, and the sea below was the colour of slate. He trimmed "
                          "the wick, wiped the glass, and waited for the light to come up over the headland, as it "
                          "had every morning for thirty years.";
    fs::path clip = kDir / "clip.wav";
    run({"flite", "-voice", "rms", "-f", txt.string(), "-o", clip.string()});
    fs::path tmp = kDir / "chapter60.tmp.wav";
    run({qlm::init_ffmpeg_path().string(), "-y", "-stream_loop", "-1", "-i", clip.string(), "-t", "3600", "-c:a",
         "pcm_s16le", tmp.string()});
    fs::rename(tmp, out);
    return out;
  }();
  return wav;
}

const qlm::MasteringSettings kSettings{"mono", -20.0, -3.0};

void Mastering60(benchmark::State& state) {
  const fs::path& wav = chapter_wav();
  const fs::path bare = kDir / "bare.mp3";
  const fs::path master = kDir / "master60.mp3";
  std::vector<double> bare_s, master_s, bare_cpu, master_cpu;
  const double load_before = load_now();
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      bare_s.push_back(seconds_of(
          [&] {
            run({qlm::init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-i", wav.string(), "-af",
                 "loudnorm=I=-20:TP=-3:LRA=11", "-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "192k",
                 bare.string()});
          },
          &bare_cpu));
      master_s.push_back(seconds_of(
          [&] {
            if (auto r = qlm::master_to_mp3(wav, master, kSettings); !r) throw std::runtime_error(r.error().what());
          },
          &master_cpu));
    }
    state.SetIterationTime(median(master_s));
  }
  state.counters["bare_s"] = median(bare_s);
  state.counters["master_s"] = median(master_s);
  state.counters["ratio"] = median(master_s) / median(bare_s);
  state.counters["cpu_ratio"] = median(master_cpu) / median(bare_cpu);
  state.counters["x_realtime"] = kSeconds / median(master_s);
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = load_now();
}
BENCHMARK(Mastering60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void AcxCheck60(benchmark::State& state) {
  const fs::path master = kDir / "master60.mp3";
  if (!fs::exists(master)) {
    if (auto r = qlm::master_to_mp3(chapter_wav(), master, kSettings); !r) throw std::runtime_error(r.error().what());
  }
  std::vector<double> bare_s, check_s, bare_cpu, check_cpu;
  bool passed = false;
  const double load_before = load_now();
  for (auto _ : state) {
    for (int pair = 0; pair < kPairs; ++pair) {
      bare_s.push_back(seconds_of(
          [&] {
            run({qlm::init_ffmpeg_path().string(), "-hide_banner", "-nostats", "-i", master.string(), "-af",
                 "volumedetect", "-f", "null", "-"});
          },
          &bare_cpu));
      check_s.push_back(seconds_of(
          [&] {
            // A reading kept from the last pair would answer without measuring.
            qlm::forget_kept_readings();
            auto r = qlm::analyze_mp3(master);
            if (!r) throw std::runtime_error(r.error().what());
            passed = r->passed;
          },
          &check_cpu));
    }
    state.SetIterationTime(median(check_s));
  }
  state.counters["bare_s"] = median(bare_s);
  state.counters["check_s"] = median(check_s);
  state.counters["ratio"] = median(check_s) / median(bare_s);
  state.counters["cpu_ratio"] = median(check_cpu) / median(bare_cpu);
  state.counters["passed"] = passed ? 1 : 0;
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = load_now();
}
BENCHMARK(AcxCheck60)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  // Shows how many mixing passes the hour took.
  spdlog::set_level(spdlog::level::debug);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
}
