// How right the manuscript check is on real chapters narrated by the stock engine (flite
// speech heard by pocketsphinx): three chapters of different kinds (a chapter of a novel
// with British spelling, names and dialogue; a news article full of figures; a section of
// Debian's developers' reference, read from the installed package), each narrated the way
// chapter narration prepares its text. For each, the check of the correct narration (its
// mean word error rate, its worst passage and how many passages fail: the goal is none),
// then four planted faults, each checked against the chapter's text: a sentence cut out of
// a middle passage, that passage read twice, that passage replaced by other words, and the
// recording cut off at three quarters. A fault counts as found when the check fails the
// passage where it lies (the last passage for the cut-off ending).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "db/span.hpp"
#include "faithfulness/alignment.hpp"
#include "faithfulness/check.hpp"
#include "stock_studio.hpp"
#include "tts/engine_process.hpp"
#include "tts/synthesis.hpp"
#include "tts/text_prep.hpp"
#include "util/media_probe.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;
using namespace faithfulness;

constexpr const char* kReference = "/usr/share/developers-reference/developers-reference.txt.gz";

// Said in place of a passage: ordinary English the chapter never says.
constexpr const char* kOtherWords =
    "The committee met again on Tuesday to discuss the budget for the new swimming pool. Several members argued "
    "that the money would be better spent on repairing the roads, while others pointed out that the pool had been "
    "promised for years.";

struct ChapterText {
  std::string kind, header;
  std::vector<std::string> paragraphs;
};

// Paragraphs of a plain text: runs of non-blank lines joined with spaces; underlines of
// headings ("-----", "=====", "~~~~~") left out.
std::vector<std::string> paragraphs_of(const std::string& text) {
  std::vector<std::string> out;
  std::string current;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const std::string trimmed(unicode_trim(line));
    const bool underline =
        trimmed.size() >= 3 && trimmed.find_first_not_of(trimmed.front()) == std::string::npos &&
        std::string("-=~").find(trimmed.front()) != std::string::npos;
    if (underline) continue;
    if (trimmed.empty()) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
      continue;
    }
    current += (current.empty() ? "" : " ") + trimmed;
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// A Markdown chapter of this folder: its "# " line is the spoken header.
std::optional<ChapterText> markdown_chapter(const std::string& kind, const std::string& file) {
  std::ifstream in(fs::path(QLM_SOURCE_DIR) / "bench" / "chapters" / file);
  if (!in) return std::nullopt;
  std::stringstream all;
  all << in.rdbuf();
  std::vector<std::string> paragraphs = paragraphs_of(all.str());
  if (paragraphs.size() < 3 || !paragraphs[0].starts_with("# ")) return std::nullopt;
  ChapterText c{kind, paragraphs[0].substr(2), {}};
  c.paragraphs.assign(paragraphs.begin() + 1, paragraphs.end());
  return c;
}

// Sections 4.6.5 and 4.7 of the developers' reference (release code names and mirrors):
// technical prose with version numbers, abbreviations and an address.
std::optional<ChapterText> reference_chapter() {
  ProcessSpec unzip{.argv = {"gzip", "-dc", kReference}};
  auto ran = run_process(unzip);
  if (!ran || !ran->success()) return std::nullopt;
  const std::string& text = ran->out;
  const size_t from = text.find("\n4.6.5. Release code names\n"), to = text.find("\n4.8. The Incoming system\n");
  if (from == std::string::npos || to == std::string::npos || to < from) return std::nullopt;
  std::vector<std::string> paragraphs = paragraphs_of(text.substr(from, to - from));
  if (paragraphs.size() < 3) return std::nullopt;
  ChapterText c{"reference", paragraphs[0], {}};
  c.paragraphs.assign(paragraphs.begin() + 1, paragraphs.end());
  return c;
}

std::string joined(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (const auto& p : paragraphs) out += (out.empty() ? "" : "\n\n") + p;
  return out;
}

struct Bench : bench::StockStudio {
  Bench() : StockStudio("check-accuracy") {
    if (!error.empty()) return;
    std::lock_guard lk(state->engine->lock);
    if (auto r = ensure_voice_engine(*state->engine, voice_engine_script_path()); !r) error = r.error().what();
  }

  // The chapter's row and passages.
  Chapter add_chapter(int number, const ChapterText& c) {
    Chapter chapter;
    chapter.id = new_uuid();
    chapter.project_id = project_id;
    chapter.chapter_number = number;
    const std::string text = joined(c.paragraphs);
    {
      std::lock_guard lk(state->db_lock);
      (void)state->db.execute(
          "INSERT INTO chapters (id, project_id, chapter_number, title, spoken_header, text_content, state) "
          "VALUES (?1, ?2, ?3, ?4, ?4, ?5, 'generated')",
          {chapter.id, project_id, int64_t{number}, c.header, text});
    }
    (void)insert_span(*state, split_text_into_spans(chapter.id, text));
    return chapter;
  }

  // The header and paragraphs narrated as chapter narration does; an error text on failure.
  std::string narrate(const std::string& header, const std::vector<std::string>& paragraphs, const fs::path& wav) {
    SynthRequest req;
    req.text = normalize_text(*state, project_id, header + "\n\n" + joined(paragraphs));
    req.voice_name = "Narrator Neutral";
    req.model = "nano";
    req.output_path = wav.string();
    std::lock_guard lk(state->engine->lock);
    auto spoken = engine_synthesize(state->engine->link(), req);
    if (!spoken) return spoken.error().what();
    if (!spoken->ok) return spoken->message;
    if (spoken->engine != "flite") return "stock voices come from " + spoken->engine;
    return "";
  }
};

// The passage of a chapter where a fault is planted: from the middle on (else before it),
// the first of three sentences or more and 25 words or more (not a heading), else the middle one.
size_t fault_passage(const std::vector<std::string>& paragraphs) {
  auto fits = [&](size_t i) {
    return split_sentences(paragraphs[i]).size() >= 3 && split_whitespace(paragraphs[i]).size() >= 25;
  };
  const size_t middle = paragraphs.size() / 2;
  for (size_t i = middle; i < paragraphs.size(); ++i)
    if (fits(i)) return i;
  for (size_t i = middle; i-- > 0;)
    if (fits(i)) return i;
  return middle;
}

void BM_CheckOnRealChapters(benchmark::State& st) {
  Bench b;
  if (!b.error.empty()) return st.SkipWithError(b.error.c_str());
  std::vector<ChapterText> chapters;
  for (auto c : {markdown_chapter("novel", "fiction.md"), markdown_chapter("article", "article.md"),
                 reference_chapter()})
    if (c) chapters.push_back(std::move(*c));
  if (chapters.size() < 3)
    return st.SkipWithError("a chapter is missing (the developers-reference package gives the third)");

  int correct_failing = 0, found = 0, planted = 0;
  std::vector<std::string> notes;
  for (auto _ : st) {
    for (size_t n = 0; n < chapters.size(); ++n) {
      const ChapterText& c = chapters[n];
      const Chapter chapter = b.add_chapter(static_cast<int>(n + 1), c);
      const size_t at = fault_passage(c.paragraphs);
      const std::vector<std::string> sentences = split_sentences(c.paragraphs[at]);

      // A fault is found when one of `where` fails: words said twice count against the passage
      // before the copy the alignment leaves over, so a repeat may show in the one before.
      struct Take {
        std::string name;
        std::vector<std::string> paragraphs;
        std::vector<size_t> where;
      };
      std::vector<Take> takes{{"correct", c.paragraphs, {}}};
      {
        std::vector<std::string> cut = c.paragraphs;
        std::string rest;
        for (size_t i = 0; i < sentences.size(); ++i)
          if (i != 1) rest += (rest.empty() ? "" : " ") + sentences[i];
        cut[at] = rest;
        takes.push_back({"cut_sentence", cut, {at}});
        std::vector<std::string> twice = c.paragraphs;
        twice.insert(twice.begin() + static_cast<std::ptrdiff_t>(at) + 1, c.paragraphs[at]);
        takes.push_back({"repeated_passage", twice, {at - 1, at}});
        std::vector<std::string> swapped = c.paragraphs;
        swapped[at] = kOtherWords;
        takes.push_back({"swapped_passage", swapped, {at}});
      }

      const fs::path correct_wav = b.dir / fmt::format("{}-correct.wav", c.kind);
      for (const Take& take : takes) {
        const fs::path wav = b.dir / fmt::format("{}-{}.wav", c.kind, take.name);
        if (auto e = b.narrate(c.header, take.paragraphs, wav); !e.empty()) return st.SkipWithError(e.c_str());
      }
      // The ending cut off: the correct narration's first three quarters.
      {
        const double seconds = probe_duration(correct_wav).value_or(0.0);
        ProcessSpec cut{.argv = {init_ffmpeg_path().string(), "-y", "-loglevel", "error", "-i", correct_wav.string(),
                                 "-t", fmt::format("{:.2f}", 0.75 * seconds),
                                 (b.dir / fmt::format("{}-cut_ending.wav", c.kind)).string()}};
        auto ran = run_process(cut);
        if (!ran || !ran->success()) return st.SkipWithError("ffmpeg could not cut the ending");
        takes.push_back({"cut_ending", {}, {c.paragraphs.size() - 1}});
      }

      for (const Take& take : takes) {
        const fs::path wav = b.dir / fmt::format("{}-{}.wav", c.kind, take.name);
        auto outcome = run_faithfulness_check(*b.state, chapter, wav, "flite");
        if (!outcome) return st.SkipWithError(outcome.error().what().c_str());
        if (outcome->asr_error) return st.SkipWithError(outcome->asr_error->c_str());
        double worst = 0.0;
        std::string rates;
        for (const auto& s : outcome->spans) {
          worst = std::max(worst, s.wer.value_or(0.0));
          rates += fmt::format("{}{:.2f}{}", rates.empty() ? "" : " ", s.wer.value_or(-1.0), s.passed ? "" : "!");
        }
        fmt::print("{} {}: passage rates {} ({})\n", c.kind, take.name, rates, outcome->summary);
        if (take.name == "correct") {
          correct_failing += outcome->failing_span_count;
          st.counters[c.kind + "_mean_wer"] = outcome->mean_wer.value_or(-1.0);
          st.counters[c.kind + "_worst_passage_wer"] = worst;
          st.counters[c.kind + "_failing_passages"] = outcome->failing_span_count;
          st.counters[c.kind + "_passages"] = static_cast<double>(outcome->spans.size());
          notes.push_back(fmt::format("{} correct: {}", c.kind, outcome->summary));
          continue;
        }
        ++planted;
        const bool hit = std::any_of(take.where.begin(), take.where.end(), [&](size_t i) {
          return i < outcome->spans.size() && !outcome->spans[i].passed;
        });
        found += hit ? 1 : 0;
        st.counters[c.kind + "_" + take.name] = hit ? 1 : 0;
        notes.push_back(fmt::format("{} {}: {}", c.kind, take.name, hit ? "found" : "NOT FOUND"));
      }
    }
  }
  st.counters["correct_failing_passages"] = correct_failing;
  st.counters["faults_found"] = found;
  st.counters["faults_planted"] = planted;
  std::string label;
  for (const auto& n : notes) label += (label.empty() ? "" : "; ") + n;
  st.SetLabel(label);
}
BENCHMARK(BM_CheckOnRealChapters)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace qlm

BENCHMARK_MAIN();
