#pragma once
// Podcast episodes: the record with its JSON forms, the store operations every episode
// road goes through (create, list, read, update), and an episode made from a chapter.
// Functions taking AppState take the database lock themselves: the caller must not hold it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "db/record_fields.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

struct Episode {
  std::string id;
  std::string project_id;
  int32_t episode_number = 0;
  std::string title;
  std::string state;        // "draft", "script" or "generated"; stored as given
  std::string script_json;  // the EpisodeScript as JSON text, stored unchecked
  std::optional<std::string> audio_path;
  std::optional<double> duration_seconds;
  std::optional<std::string> publish_at;
  std::string provenance;   // "you", "book-chapter", "ai…"
  std::string created_at;
  std::string updated_at;
};

inline constexpr auto kEpisodeFields = std::tuple{
    fields::field("id", &Episode::id),
    fields::field("project_id", &Episode::project_id),
    fields::field("episode_number", &Episode::episode_number),
    fields::field("title", &Episode::title),
    fields::field("state", &Episode::state),
    fields::field("script_json", &Episode::script_json),
    fields::field("audio_path", &Episode::audio_path),
    fields::field("duration_seconds", &Episode::duration_seconds),
    fields::field("publish_at", &Episode::publish_at),
    fields::field("provenance", &Episode::provenance),
    fields::field("created_at", &Episode::created_at),
    fields::field("updated_at", &Episode::updated_at),
};
inline constexpr const char* kEpisodeColumns =
    "id, project_id, episode_number, title, state, script_json, audio_path, duration_seconds, publish_at, "
    "provenance, created_at, updated_at";

// Refusal of an audio path that is not audio the studio made for the episode: the feed
// copies that file into a folder meant for upload, so it must never name another of the
// user's files (the manuscript included).
inline constexpr const char* kEpisodeAudioOutsideProject =
    "An episode's audio must be an MP3 or WAV file in its project's episodes or masters folder";

// The compact object with the twelve keys in field order; absent values (and a duration
// that is not finite) are null; script_json is a string, not a nested object.
Json serialize_episode(const Episode& e);

// Reads the `episode` argument: an object whose nine non-optional keys are required
// (audio_path, duration_seconds, publish_at may be absent or null; other keys ignored).
// The error text is the reader's own, for the caller to wrap as an argument error.
Result<Episode> episode_from_json(const nlohmann::json& value);

// Reads a row selected with kEpisodeColumns; a column of the wrong kind (a number outside
// 32 bits, a NULL text) is a Db error.
Result<Episode> row_to_episode(const db::Row& row);

// One episode; an unknown id is "Query returned no rows".
Result<Episode> get_episode(AppState& state, const std::string& episode_id);

// The project's episodes by episode_number; the first row that fails to map fails all.
Result<std::vector<Episode>> list_episodes_query(AppState& state, const std::string& project_id);

// Creates an empty episode ("draft", script "{}", provenance "you") numbered one above the
// project's highest; the title is stored as given. An unknown project fails with the
// project load error and stores nothing. Number and insert share one hold of the lock, so
// two creations at once cannot receive the same number.
Result<Episode> insert_episode(AppState& state, const std::string& project_id, const std::string& title);

// Stores title, state, script, audio path, duration, publish time and provenance of the
// given record and stamps updated_at; project, number and created_at are never written.
// An unknown id fails with "Query returned no rows"; an audio path that is not an .mp3 or
// .wav inside the stored episode's project `episodes` or `masters` folder fails with
// kEpisodeAudioOutsideProject.
// Answers the row read back.
Result<Episode> update_episode_row(AppState& state, const Episode& episode);

// `<data folder>/projects/<project id>`, the folder an episode's audio must stay inside.
std::filesystem::path episode_project_folder(const AppState& state, const std::string& project_id);

// True when `audio` names a place inside `folder` once both are resolved (symbolic links
// and ".." steps followed), so neither can lead the path out of the folder.
bool audio_path_inside(const std::filesystem::path& folder, const std::filesystem::path& audio);

// The one-segment EpisodeScript of a chapter, compact with sorted keys:
// {"segments":[{"provenance":"book-chapter","text":HEADER\n\nTEXT,"title":CHAPTER TITLE}],"title":TITLE}.
std::string chapter_episode_script(const std::string& episode_title, const std::string& chapter_title,
                                   const std::string& spoken_header, const std::string& text_content);

}  // namespace qlm
