// Exporting a book, each part against the bare tools doing the same file work, timed in the
// same process so machine load affects both alike:
//   PackCopies   the packs' part of an export (write_store_packs without provenance: the
//                three packs' copies in a staging folder, made durable once and renamed into
//                place) vs `cp -r` of the same masters into three folders followed by one
//                `sync -f` of the destination; in the same run, the earlier way (every copy
//                flushed on its own through copy_file_atomic) against the same bare pass:
//                ratio (now) and ratio_flush_each (before);
//   WideZip      write_wide_distribution_zip vs `zip -6 -j -q` of the same pack folder;
//   ExportPacks/N `quillmere invoke export_packs` on a book of N mastered chapters (the
//                masters are checked, the sample cut, the packs and zip written), seconds
//                and seconds per chapter.
// The book's size is QLM_EXPORT_BENCH_MB (default 120; 600 for the full-size book), made of
// copies of one generated 10 MB chapter MP3; the chapter length of the ExportPacks books is
// QLM_EXPORT_BENCH_CHAPTER_S seconds (default 60). Files live under /tmp/qlm-export-bench.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "db/sqlite.hpp"
#include "delivery/store_packs.hpp"
#include "util/files.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace qlm;

const fs::path kDir = "/tmp/qlm-export-bench";

double env_number(const char* name, double fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::atof(v) : fallback;
}

void run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {}) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.env_set = env;
  spec.stdout_file = "/dev/null";
  spec.merge_stderr = true;
  auto r = run_process(spec);
  if (!r || !r->success()) throw std::runtime_error("failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : ""));
}

double seconds_of(const std::function<void()>& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// A mastered-looking chapter: a tone under pink noise, 192 kbps mono MP3, `seconds` long.
fs::path chapter_mp3(double seconds) {
  fs::create_directories(kDir);
  const fs::path out = kDir / ("chapter-" + std::to_string(static_cast<int>(seconds)) + "s.mp3");
  if (fs::exists(out)) return out;
  const fs::path tmp = kDir / "chapter.part.mp3";
  const std::string d = std::to_string(seconds);
  run({init_ffmpeg_path().string(), "-y", "-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.02:duration=" + d,
       "-f", "lavfi", "-i", "sine=frequency=220:duration=" + d, "-filter_complex", "amix=inputs=2:normalize=0",
       "-ar", "44100", "-ac", "1", "-c:a", "libmp3lame", "-b:a", "192k", tmp.string()});
  fs::rename(tmp, out);
  return out;
}

// The book of `megabytes`: copies of one 10 MB chapter (about 7 minutes at 192 kbps).
std::vector<delivery::MasteredChapterFile> book_files(double megabytes) {
  const fs::path chapter = chapter_mp3(420);
  const auto chapter_bytes = static_cast<double>(fs::file_size(chapter));
  const int count = std::max(1, static_cast<int>(megabytes * 1e6 / chapter_bytes + 0.5));
  const fs::path dir = kDir / ("book-" + std::to_string(count));
  fs::create_directories(dir);
  std::vector<delivery::MasteredChapterFile> files;
  for (int i = 1; i <= count; ++i) {
    fs::path p = dir / ("ch" + std::to_string(i) + ".mp3");
    if (!fs::exists(p)) fs::copy_file(chapter, p);
    files.push_back({"Chapter " + std::to_string(i), p.string()});
  }
  return files;
}

double total_mb(const std::vector<delivery::MasteredChapterFile>& files) {
  double bytes = 0;
  for (const auto& f : files) bytes += static_cast<double>(fs::file_size(f.path));
  return bytes / 1e6;
}

void PackCopies(benchmark::State& state) {
  auto files = book_files(env_number("QLM_EXPORT_BENCH_MB", 120));
  const double mb = total_mb(files);
  const fs::path masters = fs::path(files.front().path).parent_path();
  delivery::PackInput input;
  input.title = "Bench Book";
  input.author = "A";
  input.chapter_files = files;  // no provenance: the packs only, no evidence or zip
  const fs::path ours = kDir / "ours", bare = kDir / "bare", before = kDir / "before";
  double ours_s = 0, bare_s = 0, before_s = 0;
  for (auto _ : state) {
    for (const fs::path& p : {ours, bare, before}) fs::remove_all(p);
    run({"sync", "-f", kDir.string()});  // nothing of an earlier pass left to write back
    bare_s = seconds_of([&] {
      fs::create_directories(bare);
      for (const char* pack : {"google-play", "kobo", "direct"})
        run({"cp", "-r", masters.string(), (bare / pack).string()});
      run({"sync", "-f", bare.string()});
    });
    ours_s = seconds_of([&] {
      if (auto r = delivery::write_store_packs(ours, input, {}); !r) throw std::runtime_error(r.error().what());
    });
    // The earlier way: each copy written beside its name, flushed and renamed on its own.
    before_s = seconds_of([&] {
      for (const char* pack : {"google-play", "kobo", "direct"}) {
        fs::create_directories(before / pack);
        for (const auto& f : files)
          if (auto r = copy_file_atomic(f.path, before / pack / fs::path(f.path).filename()); !r)
            throw std::runtime_error(r.error().what());
      }
    });
    state.SetIterationTime(ours_s);
  }
  for (const fs::path& p : {bare, before}) fs::remove_all(p);
  state.counters["book_mb"] = mb;
  state.counters["ours_mb_s"] = 3 * mb / ours_s;
  state.counters["cp_sync_mb_s"] = 3 * mb / bare_s;
  state.counters["ratio"] = ours_s / bare_s;
  state.counters["ratio_flush_each"] = before_s / bare_s;
}
BENCHMARK(PackCopies)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void WideZip(benchmark::State& state) {
  auto files = book_files(env_number("QLM_EXPORT_BENCH_MB", 120));
  const double mb = total_mb(files);
  const fs::path ours = kDir / "ours";
  if (!fs::is_directory(ours / "google-play")) {
    delivery::PackInput input;
    input.title = "Bench Book";
    input.chapter_files = files;
    if (auto r = delivery::write_store_packs(ours, input, {}); !r) throw std::runtime_error(r.error().what());
  }
  const fs::path bare_zip = kDir / "bare.zip";
  double ours_s = 0, bare_s = 0;
  for (auto _ : state) {
    fs::remove(ours / "wide-distribution.zip");
    fs::remove(bare_zip);
    ours_s = seconds_of([&] {
      if (auto r = delivery::write_wide_distribution_zip(ours, {"google-play"}); !r)
        throw std::runtime_error(r.error().what());
    });
    bare_s = seconds_of([&] { run({"zip", "-6", "-j", "-q", "-r", bare_zip.string(), (ours / "google-play").string()}); });
    state.SetIterationTime(ours_s);
  }
  state.counters["book_mb"] = mb;
  state.counters["ours_mb_s"] = mb / ours_s;
  state.counters["zip_mb_s"] = mb / bare_s;
  state.counters["ratio"] = ours_s / bare_s;
  fs::remove_all(ours);
  fs::remove(bare_zip);
}
BENCHMARK(WideZip)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// A home with one book of `chapters` mastered chapters, each a copy of one generated master.
fs::path home_with_book(int chapters, std::string* project_id) {
  const fs::path home = kDir / ("home-" + std::to_string(chapters));
  fs::remove_all(home);
  fs::create_directories(home);
  const std::map<std::string, std::string> env = {
      {"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}, {"QLM_CREDENTIAL_STORE", "memory"}};
  ProcessSpec spec;
  spec.argv = {(executable_dir().value_or(".") / "quillmere").string(), "invoke", "create_project",
               R"({"title":"Bench Book","author":"A"})"};
  spec.env_set = env;
  auto made = run_process(spec);
  if (!made || !made->success()) throw std::runtime_error("create_project failed");
  *project_id = nlohmann::json::parse(made->out)["id"];
  const fs::path data = home / "data" / "com.tarnholt.quillmere";
  const fs::path masters = data / "projects" / *project_id / "masters";
  fs::create_directories(masters);
  const fs::path chapter = chapter_mp3(env_number("QLM_EXPORT_BENCH_CHAPTER_S", 60));
  auto db = db::Connection::open((data / "studio.db").string());
  if (!db) throw std::runtime_error(db.error().what());
  for (int i = 1; i <= chapters; ++i) {
    const fs::path master = masters / (std::to_string(i) + "_Chapter.mp3");
    fs::copy_file(chapter, master);
    auto r = db->execute(
        "INSERT INTO chapters (id, project_id, chapter_number, title, text_content, state, audio_master_path) "
        "VALUES (?1, ?2, ?3, ?4, 'text', 'qc_pass', ?5)",
        {*project_id + "-" + std::to_string(i), *project_id, int64_t{i}, "Chapter " + std::to_string(i),
         master.string()});
    if (!r) throw std::runtime_error(r.error().what());
  }
  return home;
}

void ExportPacks(benchmark::State& state) {
  const int chapters = static_cast<int>(state.range(0));
  std::string project;
  const fs::path home = home_with_book(chapters, &project);
  const std::map<std::string, std::string> env = {
      {"HOME", home.string()}, {"XDG_DATA_HOME", (home / "data").string()}, {"QLM_CREDENTIAL_STORE", "memory"}};
  double s = 0;
  for (auto _ : state) {
    s = seconds_of([&] {
      run({(executable_dir().value_or(".") / "quillmere").string(), "invoke", "export_packs",
           nlohmann::json{{"projectId", project}, {"acknowledgeAcxPolicy", true}}.dump()},
          env);
    });
    state.SetIterationTime(s);
  }
  state.counters["chapters"] = chapters;
  state.counters["export_s"] = s;
  state.counters["s_per_chapter"] = s / chapters;
  fs::remove_all(home);
}
BENCHMARK(ExportPacks)->Arg(10)->Arg(50)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  for (const char* keep : {"ours", "bare", "bare.zip"}) fs::remove_all(kDir / keep, ec);
  return 0;
}
