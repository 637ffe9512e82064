#pragma once
// Chapters: the record, its JSON forms, loading with the disk checks, and the editing that
// keeps a project's chapter numbers 1..n. Functions taking AppState take the database lock
// themselves (the caller must not hold it); those taking a Connection run under the
// caller's hold of it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "db/record_fields.hpp"
#include "db/span.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

// A chapter's state as code names it; the stored texts are what the page reads. Only
// db/chapter_state changes a stored state (see there).
enum class ChapterState {
  Imported,           // "imported": a chapter row before any split
  Split,              // "split": made by a split, not narrated yet
  Generating,         // "generating": a narration is under way
  Generated,          // "generated": a recording, and no master judged for it
  Mastered,           // "mastered": a master the audio lab's check could not judge
  MasterCheckPassed,  // "qc_pass": the audio lab's check passed the master
  MasterCheckFailed,  // "qc_fail": the audio lab's check failed the master
};

// The stored text of a state.
std::string_view chapter_state_text(ChapterState state);
// The state a stored text names; nullopt for a text none of them is.
std::optional<ChapterState> parse_chapter_state(std::string_view text);

// True for the states that speak of the chapter's master (Mastered and the two verdicts):
// while the master is missing or older than the recording, the chapter reads as Generated.
bool state_rests_on_master(ChapterState state);

struct Chapter {
  std::string id;
  std::string project_id;
  int32_t chapter_number = 0;
  std::string title;
  std::string spoken_header;
  std::string text_content;
  std::string state;  // the stored text of a ChapterState (db/chapter_state, which changes it)
  std::optional<std::string> audio_raw_path;
  std::optional<std::string> audio_master_path;
  std::optional<double> duration_seconds;
  std::optional<std::string> voice_id;
  std::optional<std::string> audio_voice_id;
  std::optional<std::string> previous_audio_raw_path;
  std::optional<std::string> previous_audio_master_path;
  std::optional<double> previous_duration_seconds;
  std::optional<std::string> previous_voice_id;
};

// The record's one field list, in declaration order (db/record_fields.hpp).
inline constexpr auto kChapterFields = std::tuple{
    fields::field("id", &Chapter::id),
    fields::field("project_id", &Chapter::project_id),
    fields::field("chapter_number", &Chapter::chapter_number),
    fields::field("title", &Chapter::title),
    fields::field("spoken_header", &Chapter::spoken_header),
    fields::field("text_content", &Chapter::text_content),
    fields::field("state", &Chapter::state),
    fields::field("audio_raw_path", &Chapter::audio_raw_path),
    fields::field("audio_master_path", &Chapter::audio_master_path),
    fields::field("duration_seconds", &Chapter::duration_seconds),
    fields::field("voice_id", &Chapter::voice_id),
    fields::field("audio_voice_id", &Chapter::audio_voice_id),
    fields::field("previous_audio_raw_path", &Chapter::previous_audio_raw_path),
    fields::field("previous_audio_master_path", &Chapter::previous_audio_master_path),
    fields::field("previous_duration_seconds", &Chapter::previous_duration_seconds),
    fields::field("previous_voice_id", &Chapter::previous_voice_id),
};

// The columns every load of whole chapters selects, in field order; the build checks it
// against kChapterFields.
inline constexpr const char* kChapterColumns =
    "id, project_id, chapter_number, title, spoken_header, text_content, state, audio_raw_path, "
    "audio_master_path, duration_seconds, voice_id, audio_voice_id, previous_audio_raw_path, "
    "previous_audio_master_path, previous_duration_seconds, previous_voice_id";

inline constexpr const char* kMergeTooFew = "Select at least two chapters to merge";
inline constexpr const char* kSplitEmptySide = "Split offset must leave content on both sides";

// The object with all 16 keys in field order; absent optionals and non-finite floats are
// null, whole floats keep ".0".
Json chapter_to_json(const Chapter& c);
Json chapters_to_json(const std::vector<Chapter>& list);

// Reads the `chapter` argument: an object (unknown keys ignored; values judged in the
// order they come, then missing fields in field order) or a 16-element array in field
// order. The error text is the reader's own ("missing field `title`",
// "invalid type: floating point `3.5`, expected i32"), for the dispatcher to wrap.
Result<Chapter> chapter_from_json(const nlohmann::json& value);

// Reads a row selected with kChapterColumns; any column of the wrong kind is a Db error.
Result<Chapter> row_to_chapter(const db::Row& row);

// One chapter exactly as stored (no disk checks); no row is "Query returned no rows".
Result<Chapter> get_chapter(db::Connection& db, const std::string& chapter_id) REQUIRES(db);

// Applies the disk checks to a loaded record: a master that is missing or older than its
// recording is dropped (and a state that rests on the master reads as Generated,
// state_rests_on_master); a missing
// previous recording drops all four previous fields, a missing previous master only itself.
void apply_disk_checks(Chapter& c);
// The previous-version part of those checks alone: no previous recording on disk clears
// all four previous fields, a missing previous master only itself.
void drop_missing_previous_version(Chapter& c);

// The project's chapters by `chapter_number`, each with the disk checks applied; an
// unknown project is an empty list. Holds the database lock for the whole read.
Result<std::vector<Chapter>> load_chapters(AppState& state, const std::string& project_id);

// How a renamed chapter's spoken header follows its title: given the stored title, the
// stored header and the new title, the header to store instead, or none to keep it.
using HeaderAfterRename = std::function<std::optional<std::string>(
    std::string_view old_title, std::string_view old_header, std::string_view new_title)>;

// Stores title, spoken header, text, state and voice of the submitted record and answers
// the chapter as it now reads (disk checks applied); an id that names no chapter stores
// nothing and fails with "Query returned no rows". A submitted record that changes the
// title and leaves the header as stored gets the header `follow` answers for the rename,
// when it answers one (in the same transaction). A changed text or header is a text
// change (record_text_change).
Result<Chapter> update_chapter(AppState& state, const Chapter& submitted, const HeaderAfterRename& follow = {});

// Joins the listed chapters of the project (at least two of them) into the lowest-numbered
// one, deletes the others and renumbers, all in one transaction; answers the chapters. The
// merged text is the first chapter's text, then each other chapter's spoken header (when
// it has one) and text, blank lines between: the first header stays the header alone.
Result<std::vector<Chapter>> merge_chapters(AppState& state, const std::string& project_id,
                                            const std::vector<std::string>& chapter_ids);

// Cuts the chapter's text near `char_offset` (UTF-8 bytes; split_point), keeps the first
// part and adds the second as a new chapter in state "split" directly after it, each with
// spans of its part; one transaction. Answers the project's chapters.
Result<std::vector<Chapter>> split_chapter_at(AppState& state, const std::string& chapter_id, uint64_t char_offset);

// When the chapter's text or spoken header last changed, in nanoseconds since the epoch by
// the coarse real-time clock (the clock file times are stamped by, so a file written after
// the change never reads as older); absent for a chapter never edited since it was made.
Result<std::optional<int64_t>> text_changed_at(db::Connection& db, const std::string& chapter_id) REQUIRES(db);

// True when the file at `recording` was last written before the chapter's text last
// changed: it reads an earlier text and is out of date. False without a change time or a
// file.
bool recording_predates_text(const std::string& recording, std::optional<int64_t> text_changed_ns);

// Notes a change of the chapter's text (or spoken header) now, and makes its spans again
// from `text`, speakers kept from `earlier` (db/span's respan_chapter). Run it inside the
// caller's transaction.
Status record_text_change(db::Connection& db, const std::string& chapter_id, std::string_view text,
                          const std::vector<Span>& earlier) REQUIRES(db);

// Where a split asked at `offset` falls: at that boundary (the start of its white space)
// when `offset` touches the white space of a paragraph break (a blank line) or of a
// sentence's end; otherwise (inside a word or a sentence) the paragraph break nearest it,
// else the sentence end, else the white space between words, else the character boundary
// at or before it. Nullopt when the text cut at `offset` itself would leave one side empty
// (trimmed), or no cut leaves text on both sides.
std::optional<size_t> split_point(std::string_view text, size_t offset);

// Numbers the project's chapters 1..n in (chapter_number, title) order.
// Run it inside the caller's transaction.
Status renumber_chapters(db::Connection& db, const std::string& project_id) REQUIRES(db);

}  // namespace qlm
