/*
 * Builds one audiobook export on disk and reads a finished one back. write_store_packs makes a
 * staging folder, has fill_export_folder write everything into it and then publishes it; the
 * answer's paths are set only after that, since the folder changes its name. Order matters inside:
 * packs first, then root notes, then redacted provenance in the root and the packs, and last the
 * archive, which zips a pack folder as it stands on disk. The first failing step ends the export.
 * last_export_in looks for the same file names that the writers use, so both sides must change
 * together.
 */
#include "delivery/store_packs.hpp"

#include <algorithm>
#include <ctime>
#include <fmt/format.h>
#include <system_error>

#include "delivery/evidence.hpp"
#include "delivery/store_rules.hpp"
#include "util/files.hpp"
#include "util/paths.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/zip_writer.hpp"

namespace qlm::delivery {

namespace fs = std::filesystem;

namespace {

// Serves three uses: ACX_AI_POLICY.txt in the ACX pack, the start of the AI README, and
// acx_ai_policy_text. The header promises 24 lines, each ended by a line feed, so an edit here has
// to keep that count or change the promise.
constexpr std::string_view kAcxPolicy =
    "ACX / AUDIBLE AI NARRATION POLICY (2026)\n"
    "\n"
    "As of April 2026, standard ACX submissions require human narration.\n"
    "Unauthorized text-to-speech, AI, or automated recordings are prohibited\n"
    "on the standard ACX portal.\n"
    "\n"
    "Authorized Amazon AI paths only:\n"
    "  - KDP Virtual Voice (Amazon's own synthetic voices)\n"
    "  - ACX Voice Replica beta (invite-only)\n"
    "\n"
    "DO NOT upload these third-party AI-generated files to standard ACX\n"
    "unless you are using an authorized Amazon program.\n"
    "\n"
    "These files are mastered to ACX *technical* specifications (sample rate,\n"
    "bitrate, RMS, peaks, room tone, chapter structure). That is a loudness\n"
    "and quality bar, not a route onto ACX.\n"
    "\n"
    "Voices by INaudio (Findaway), Draft2Digital and Apple Books do not take\n"
    "AI narration made in this app either. See STORE_RULES.txt.\n"
    "\n"
    "Stores that take AI narration made in this app:\n"
    "  - Google Play Books (narrator: \"Synthesized voice\")\n"
    "  - Kobo Writing Life (narrator: \"Synthesised voice\")\n"
    "  - Selling it yourself (your website, Gumroad, Payhip)\n";

constexpr std::string_view kHumanReadme =
    "This book was narrated by a person. Each store folder holds the\n"
    "mastered files for that store. Store rules and their sources are in\n"
    "STORE_RULES.txt. Durable check evidence is in EVIDENCE.txt.\n";

// A kind without an instruction gets no DISCLOSURE.txt from write_pack. Two of the texts speak of
// "the line below", so write_disclosure_txt has to keep the disclosure line after the instruction.
std::optional<std::string_view> store_instruction(PackKind kind) {
  switch (kind) {
    case PackKind::GooglePlay: return "In Play Books Partner Center, set the narrator to \"Synthesized voice\".";
    case PackKind::Kobo:
      return "In Kobo Writing Life, set the narrator to \"Synthesised voice\" and put\n"
             "the line below at the start of the description.";
    case PackKind::Direct: return "Put the line below on the sales page so listeners know before they buy.";
    default: return std::nullopt;
  }
}

// The text goes into messages and the export's answer. Files are opened through the path itself,
// because a lossy conversion may no longer name the same file.
std::string path_text(const fs::path& p) { return utf8_lossy(p.string()); }

// Delivery names are made from titles and store names: they must stay one plain name
// inside their folder whatever the title held.
Result<fs::path> inside(const fs::path& folder, const std::string& name) {
  // "." and ".." hold no separator and yet name a folder, so they are refused by name. The cover's
  // extension is the one part of a delivery name taken from a source file without passing through
  // file_slug_full.
  auto p = child_path(folder, name);
  if (!p || name == "." || name == "..")
    return fail(AppError::io("The file name " + name + " would leave the export folder " + path_text(folder)));
  return *p;
}

Status make_folder(const fs::path& dir) {
  auto made = create_dir_all(dir);
  if (!made) return fail(AppError::io("Could not create the folder " + path_text(dir) + ": " + made.error().what()));
  return {};
}

// The copies land in the export's staging folder, which is made durable once, as a whole,
// before it is published: a flush per file would cost as much again as the copying.
Status copy_into(const fs::path& source, const fs::path& target) {
  auto copied = copy_file_unflushed(source, target);
  if (!copied)
    return fail(AppError::io("Could not copy " + path_text(source) + " to " + path_text(target) + ": " +
                             copied.error().what()));
  return {};
}

// A path whose status cannot be read counts as absent. For write_pack that means an optional file
// is skipped, but a chapter ends the export.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::path(path), ec) && !ec;
}

// Stricter than exists: a folder at the path gives false, so a cover or M4B path that is no plain
// file is left out of the direct pack without an error.
bool is_regular(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(path), ec) && !ec;
}

// Pads to at least two digits so that names sort in playing order: 2 gives "02", which comes
// before "10". The width is a minimum, so 100 gives "100".
std::string counter_text(int n) { return fmt::format("{:02}", n); }

// The text after the last "." of the file name; a leading "." does not count.
std::string cover_extension(const fs::path& p) {
  // "art.front.png" gives "png", while "cover" and ".cover" both fall back to "jpg".
  std::string name = p.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return "jpg";
  return name.substr(dot + 1);
}

// chapter_count covers chapters alone. A book with 12 chapters, both credits and a sample reports
// 12 although the folder holds 15 MP3 files.
Json manifest_json(const PackInput& input, PackKind kind) {
  Json j = Json::object();
  j["acx_ai_policy"] = kind == PackKind::Acx;
  j["author"] = input.author;
  j["chapter_count"] = input.chapter_files.size();
  j["generated_by"] = "Quillmere";
  j["pack"] = std::string(pack_folder_name(kind));
  j["title"] = input.title;
  return j;
}

// MANIFEST.json is written last, so it appears only in a pack whose copies all succeeded.
// Provenance and evidence are not written here; fill_export_folder adds them to the finished
// packs.
Status write_pack(const fs::path& root, const PackInput& input, PackKind kind) {
  const fs::path dir = root / std::string(pack_folder_name(kind));
  QLM_TRY(make_folder(dir));
  // Depends on the kind alone, not on the narration. Under the built-in rules an ACX pack is made
  // only for human narration, so the policy text goes out with human-read books.
  if (kind == PackKind::Acx) QLM_TRY(write_export_file(dir / "ACX_AI_POLICY.txt", kAcxPolicy));
  if (auto instruction = store_instruction(kind); instruction && !input.human_narration)
    QLM_TRY(write_disclosure_txt(dir, input, *instruction));

  const std::string title_slug = file_slug_full(input.title);
  // One counter runs through credits, chapters and sample. With opening credits, three chapters
  // and closing credits the numbers are 01, 02 to 04 and 05, and the sample gets 06; without
  // opening credits the chapters start at 01.
  int counter = 1;
  // An absent source is no error and uses no number, so the numbering has no gap. The counter is
  // captured by reference and is raised only after the copy has succeeded.
  auto copy_optional = [&](const std::optional<std::string>& source, const std::string& suffix, bool advance) -> Status {
    if (!source || !exists(*source)) return {};
    QLM_TRY(copy_into(*source, QLM_TRY(inside(dir, counter_text(counter) + suffix))));
    if (advance) ++counter;
    return {};
  };
  QLM_TRY(copy_optional(input.opening_credits, "_" + title_slug + "_Opening_Credits.mp3", true));
  for (const auto& chapter : input.chapter_files) {
    // The manifest counts every chapter, so a pack without one of them would be a short
    // book delivered as whole.
    if (!exists(chapter.path))
      return fail(AppError::io("The mastered file of the chapter \"" + chapter.title + "\" is missing: " +
                               path_text(chapter.path)));
    // For counter 2, title "Red Fox" and chapter "The Den" this gives "02_Red_Fox_The_Den.mp3".
    // The number also keeps two chapters with the same title from overwriting each other.
    auto name = counter_text(counter) + "_" + title_slug + "_" + file_slug_full(chapter.title) + ".mp3";
    QLM_TRY(copy_into(chapter.path, QLM_TRY(inside(dir, name))));
    ++counter;
  }
  QLM_TRY(copy_optional(input.closing_credits, "_" + title_slug + "_Closing_Credits.mp3", true));
  // The sample takes the next free number without advancing the counter. Any numbered file added
  // after this step would therefore share its number.
  QLM_TRY(copy_optional(input.retail_sample, "_Retail_Sample.mp3", false));

  if (kind == PackKind::Direct) {
    if (input.cover && is_regular(*input.cover))
      QLM_TRY(copy_into(*input.cover, QLM_TRY(inside(dir, "Cover." + cover_extension(*input.cover)))));
    if (input.m4b && is_regular(*input.m4b)) QLM_TRY(copy_into(*input.m4b, QLM_TRY(inside(dir, title_slug + ".m4b"))));
  }
  QLM_TRY(write_export_file(dir / "MANIFEST.json", json_pretty(manifest_json(input, kind))));
  return {};
}

std::string store_rules_text() {
  std::string t =
      "WHICH STORES TAKE THIS AUDIOBOOK\n"
      "================================\n"
      "AI = narrated by an AI voice in this app (including a clone of your voice).\n"
      "Human = recorded by a person.\n"
      "Store rules change. Check the source before you upload.\n"
      "\n";
  // Lists every row in document order, including a store such as Spotify for Authors that has no
  // pack kind.
  for (const auto& r : load_store_rules()) {
    t += r.store + "\n";
    t += "  AI narration: " + r.ai_narration + "   Human narration: " + r.human_narration + "\n";
    t += "  " + r.rule + "\n";
    if (!r.source_url.empty()) t += "  Source: " + r.source_url + "\n";
    t += "  Checked: " + r.checked + "\n\n";
  }
  return t;
}

// A human-read book gets the short text alone, without the ACX policy or the disclosure line. The
// file names mentioned in the AI text are written by fill_export_folder and have to stay in step
// with it.
std::string readme_text(bool human) {
  if (human) return std::string(kHumanReadme);
  std::string t(kAcxPolicy);
  t += "\n\nDisclosure line for listeners:\n";
  t += kDisclosureLine;
  t += "\n\n";
  t +=
      "Durable check evidence (consent, lexicon, QC/WER/keep-best/flags)\n"
      "is in EVIDENCE.txt at this root, in every pack folder, and in\n"
      "wide-distribution.zip. Unzip that archive; do not open the app.\n"
      "This export is for Google Play Books, Kobo and direct sales.\n"
      "It is not an ACX, Audible, INaudio, Draft2Digital or Apple Books listing.\n";
  return t;
}

}  // namespace

std::string_view acx_ai_policy_text() { return kAcxPolicy; }

std::string file_slug_full(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    // One "_" per character, however many bytes it takes (invalid bytes one each).
    const char32_t c = next_char(text, pos);
    // The test is on the whole code point, so the cast to char only ever sees ASCII. An accented
    // letter is not kept and becomes "_".
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    out += keep ? static_cast<char>(c) : '_';
  }
  // "¡Café Noir!" is "_Caf__Noir_" at this point and ends as "Caf__Noir". Text without an ASCII
  // letter or digit gives an empty slug. Trimming comes before the cut to 40, so a shortened slug
  // can still end in "_".
  auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of('_') - first + 1);
  if (out.size() > 40) out.resize(40);
  return out;
}

// Control characters in title and author become spaces so that a line break in a title cannot add
// lines of its own to the disclosure.
Status write_disclosure_txt(const fs::path& pack_dir, const PackInput& input, std::string_view store_instruction) {
  std::string t = "AI / digital narration disclosure\n\nTitle: " + control_chars_as_spaces(input.title) +
                  "\nAuthor: " + control_chars_as_spaces(input.author) + "\n\n";
  t += store_instruction;
  t += "\n\n";
  t += kDisclosureLine;
  t += "\n";
  return write_export_file(pack_dir / "DISCLOSURE.txt", t);
}

// Reads the pack from disk, so it has to run after audio, manifest and evidence are in place. A
// chosen pack whose folder does not exist counts as nothing to do, not as a failure.
Status write_wide_distribution_zip(const fs::path& root, const std::vector<std::string>& packs) {
  std::optional<std::string> chosen;
  // {"acx", "google-play"} chooses "google-play", {"kobo", "direct"} chooses "kobo", and {"acx"}
  // alone chooses nothing.
  if (std::find(packs.begin(), packs.end(), "google-play") != packs.end()) {
    chosen = "google-play";
  } else {
    for (const auto& p : packs)
      if (p != "acx") {
        chosen = p;
        break;
      }
  }
  if (!chosen) return {};
  const fs::path source = root / *chosen;
  std::error_code ec;
  if (!fs::is_directory(source, ec)) return {};

  std::vector<fs::path> files;
  fs::directory_iterator it(source, ec);
  if (ec) return fail(AppError::io("Could not list " + path_text(source) + ": " + ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    // Has its own error code so that checking one file cannot overwrite the state of the listing
    // in ec.
    std::error_code fec;
    if (fs::is_regular_file(it->path(), fec) && !fec) files.push_back(it->path());
  }
  // A failed increment can leave the iterator at the end, which stops the loop before its own
  // check of ec. Without this second check a partly listed pack would be zipped as if it were
  // whole.
  if (ec) return fail(AppError::io("Could not list " + path_text(source) + ": " + ec.message()));
  // Directory order is unspecified; sorting gives the archive a repeatable entry order.
  std::sort(files.begin(), files.end());

  // The archive lies beside the pack folders, not in the one being zipped, so it cannot become one
  // of its own entries.
  const fs::path target = root / "wide-distribution.zip";
  WorkingFile work(working_file_path(target, "part"));
  ZipWriterOptions options;
  options.level = 6;
  options.modified = std::time(nullptr);
  options.utc_stamp = true;
  auto zip = ZipWriter::create(work.path(), options);
  if (!zip) return fail(AppError::io("Could not create " + path_text(target) + ": " + zip.error().what()));
  for (const auto& file : files) {
    std::string name = utf8_lossy(file.filename().string());
    if (name.empty()) continue;
    auto added = zip->add_file(name, file);
    if (!added) {
      auto e = added.error();
      std::string text = "Could not add " + path_text(file) + " to " + path_text(target) + ": " + e.what();
      // An Io error stays Io and any other kind becomes Zip, so a caller can still tell a file
      // problem from an archive problem.
      return fail(e.kind() == AppError::Kind::Io ? AppError::io(text) : AppError::zip(text));
    }
  }
  if (auto done = zip->finish(); !done)
    return fail(AppError::zip("Could not finish " + path_text(target) + ": " + done.error().what()));
  if (auto placed = rename_into_place(work.path(), target); !placed)
    return fail(AppError::io("Could not write " + path_text(target) + ": " + placed.error().what()));
  return {};
}

namespace {

constexpr std::string_view kNotIncludedHeading = "STORES WITH NO PACK IN THIS EXPORT\n\n";
// NOT_INCLUDED.txt holds a few sentences; anything far longer is no file of ours.
constexpr uint64_t kNotIncludedCap = 1 << 20;

// The stores an export left out, read back from its NOT_INCLUDED.txt (one note a paragraph
// under the heading); none when the file is missing or is not one the export wrote.
std::vector<std::string> read_not_included(const fs::path& dir) {
  std::vector<std::string> notes;
  auto text = read_file(dir / "NOT_INCLUDED.txt", kNotIncludedCap);
  if (!text || !text->starts_with(kNotIncludedHeading)) return notes;
  std::string_view rest = std::string_view(*text).substr(kNotIncludedHeading.size());
  while (rest.ends_with('\n')) rest.remove_suffix(1);
  // Undoes the joining in fill_export_folder: "A", a blank line, "B" and a line feed come back as
  // the notes "A" and "B". A note must not hold a blank line itself, or it would be read back as
  // two.
  while (!rest.empty()) {
    const size_t end = rest.find("\n\n");
    notes.push_back(utf8_lossy(rest.substr(0, end)));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  return notes;
}

// Everything of one export written into `root` (the staging folder); the answer's paths are
// filled in once the folder has its final name.
Result<ExportResult> fill_export_folder(const fs::path& root, const PackInput& input,
                                        const diagnostics::Redaction& redaction) {
  ExportResult result;
  // Under the built-in rules an AI-narrated book gets google-play, kobo and direct, with notes for
  // the other four kinds. A human-read book gets all seven packs, and NOT_INCLUDED.txt is not
  // written.
  for (PackKind kind : kPackKinds) {
    if (auto note = pack_exclusion_note(kind, input.human_narration)) {
      result.not_included.push_back(std::move(*note));
      continue;
    }
    QLM_TRY(write_pack(root, input, kind));
    result.packs.emplace_back(pack_folder_name(kind));
  }
  QLM_TRY(write_export_file(root / "STORE_RULES.txt", store_rules_text()));
  if (!result.not_included.empty()) {
    std::string t(kNotIncludedHeading);
    for (size_t i = 0; i < result.not_included.size(); ++i) t += (i ? "\n\n" : "") + result.not_included[i];
    t += "\n";
    QLM_TRY(write_export_file(root / "NOT_INCLUDED.txt", t));
  }
  QLM_TRY(write_export_file(root / "README_DISTRIBUTION.txt", readme_text(input.human_narration)));

  std::optional<Provenance> provenance;
  // Redaction comes before any use of the provenance. Everything below works from the redacted
  // copy, so a new output should take `provenance` and not `input.provenance`.
  if (input.provenance) provenance = redact_provenance(*input.provenance, redaction);
  if (!provenance) {
    QLM_TRY(write_no_provenance_evidence(root / "EVIDENCE.txt"));
  } else {
    // Serialized once, so PROVENANCE.json is the same text in the root and in each pack.
    const std::string bytes = serialize_provenance(*provenance);
    QLM_TRY(write_export_file(root / "PROVENANCE.json", bytes));
    QLM_TRY(write_wide_pack_files(root, *provenance));
    for (const auto& name : result.packs) {
      std::error_code ec;
      const fs::path dir = root / name;
      if (!fs::is_directory(dir, ec)) continue;
      QLM_TRY(write_export_file(dir / "PROVENANCE.json", bytes));
      QLM_TRY(write_wide_pack_files(dir, *provenance));
    }
    // Has to follow the loop above, or the archive would lack the provenance and evidence files.
    // Without provenance no archive is made, and last_export_in then finds no export in the
    // folder.
    QLM_TRY(write_wide_distribution_zip(root, result.packs));
  }
  if (provenance) result.names_miss = evidence_lines(*provenance);
  result.acx_policy_warned = true;
  return result;
}

// The export's final name, or beside it "_2", "_3", ... when that is taken.
fs::path numbered_export_folder(const fs::path& root, int n) {
  return n == 1 ? root : fs::path(root.string() + "_" + std::to_string(n));
}

}  // namespace

Result<ExportResult> write_store_packs(const fs::path& root, const PackInput& input,
                                       const diagnostics::Redaction& redaction) {
  // A bare name such as "Book" has no parent path, so the current folder stands in for it.
  const fs::path parent = root.has_parent_path() ? root.parent_path() : fs::path(".");
  QLM_TRY(make_folder(parent));
  // What a stopped export left half-built beside this one.
  sweep_stale_working_files(parent);
  auto staging = StagingFolder::make(root);
  if (!staging)
    return fail(AppError::io("Could not create the folder " + path_text(root) + ": " + staging.error().what()));
  ExportResult result = QLM_TRY(fill_export_folder(staging->path(), input, redaction));
  auto published = staging->publish([&](int n) { return numbered_export_folder(root, n); });
  if (!published)
    return fail(AppError::io("Could not write the export folder " + path_text(root) + ": " + published.error().what()));
  const fs::path& dir = *published;
  result.export_dir = path_text(dir);
  std::error_code ec;
  // The answer is taken from what is on disk: a file that was not made leaves its member empty,
  // and serialize_export_result then leaves out the key.
  if (fs::is_regular_file(dir / "wide-distribution.zip", ec))
    result.wide_zip = path_text(dir / "wide-distribution.zip");
  if (fs::is_regular_file(dir / "EVIDENCE.txt", ec)) result.evidence_path = path_text(dir / "EVIDENCE.txt");
  return result;
}

// An empty `packs` is still written as an empty list, while an empty `not_included` drops its key,
// so readers have to allow for the missing key.
Json serialize_export_result(const ExportResult& r) {
  Json j = Json::object();
  j["export_dir"] = r.export_dir;
  j["packs"] = r.packs;
  j["acx_policy_warned"] = r.acx_policy_warned;
  if (r.wide_zip) j["wide_zip"] = *r.wide_zip;
  if (r.evidence_path) j["evidence_path"] = *r.evidence_path;
  if (r.names_miss) j["names_miss"] = *r.names_miss;
  if (!r.not_included.empty()) j["not_included"] = r.not_included;
  return j;
}

std::optional<ExportResult> last_export_in(const std::optional<std::string>& output_dir) {
  if (!output_dir) return std::nullopt;
  if (output_dir->find_first_not_of(" \t\n\r\f\v") == std::string::npos) return std::nullopt;
  const fs::path dir(*output_dir);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return std::nullopt;
  const fs::path zip = dir / "wide-distribution.zip";
  const fs::path evidence = dir / "EVIDENCE.txt";
  // Both files are required, so a folder that merely holds sub-folders is not taken for an export.
  if (!fs::is_regular_file(zip, ec) || !fs::is_regular_file(evidence, ec)) return std::nullopt;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  ExportResult r;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code dec;
    if (fs::is_directory(it->path(), dec) && !dec) r.packs.push_back(utf8_lossy(it->path().filename().string()));
  }
  // The order differs from a fresh answer: packs written as google-play, kobo, direct come back as
  // direct, google-play, kobo.
  std::sort(r.packs.begin(), r.packs.end());
  r.export_dir = *output_dir;
  r.wide_zip = path_text(zip);
  r.evidence_path = path_text(evidence);
  r.names_miss = read_pack_provenance(dir);
  r.not_included = read_not_included(dir);
  // Set here as a constant, as in fill_export_folder; it is not read from the folder.
  r.acx_policy_warned = true;
  return r;
}

}  // namespace qlm::delivery
