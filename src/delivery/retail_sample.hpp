#pragma once
// The retail sample: the short listening sample a store shows on its sales page, cut from
// the book's first mastered chapter into masters/Retail_Sample.mp3.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/acx_check.hpp"
#include "db/chapter.hpp"
#include "db/state.hpp"
#include "util/error.hpp"

namespace qlm::delivery {

inline constexpr const char* kRetailSampleName = "Retail_Sample.mp3";
inline constexpr const char* kMasterFirst = "Master at least one chapter first";
inline constexpr const char* kSampleEncodeFailed = "retail sample encode failed";

// The sample's file: projects/<id>/masters/Retail_Sample.mp3 in the data folder; nullopt
// for an id that is not a single folder name.
std::optional<std::filesystem::path> retail_sample_path(const AppState& state, const std::string& project_id);

// The silences of a recording's opening as silencedetect finds them (under -50 dB for at
// least a minimum), in order; a silence still open at the end runs to the end of the
// stretch searched (`searched`: the opening's length, or the whole recording's when shorter).
struct OpeningSilences {
  std::vector<SilenceSegment> silences;
  double searched = 0.0;
};
// The first `seconds` of `audio`, silences of at least `min_pause`; nullopt when the file
// cannot be read.
std::optional<OpeningSilences> opening_silences(const std::filesystem::path& audio, double seconds, double min_pause);

// Where the sample of a master with a spoken header starts: the first pause of at least
// 0.3 s (after the room tone at the head) that ends after the header does, the header
// ending `header_seconds` after the voice begins (a little slack for times heard by the
// recogniser). `opening` is the master's opening_silences with a 0.3 s minimum. nullopt
// when no pause follows before the room tone at the end.
std::optional<double> pause_after_header(const OpeningSilences& opening, double header_seconds);

// How long `header` lasts spoken on its own in the chapter's narrator voice (through the
// one speech road, the system voice as narration falls back to it): from the end of the
// silence the speech opens with to the start of the one it ends with. nullopt when it
// cannot be spoken or measured.
std::optional<double> spoken_header_seconds(AppState& state, const Chapter& chapter);

// Cuts the sample (1 s of silence, at most 180 s of the first mastered chapter from 0.8 s
// in, or from the pause after its spoken header when it has one (pause_after_header, with
// the header's length as the chapter's check heard it, else as spoken_header_seconds
// measures it; 0.8 s in, header and all, when neither is known or no pause follows), then
// 1.5 s of silence; 192 kbps, 44.1 kHz,
// mono MP3) and answers its path. Fails with ensure_publishable's refusal, the store's
// error, kMasterFirst (nothing created), Io when ffmpeg cannot start, or
// kSampleEncodeFailed. The sample is encoded beside its place and moved there only when
// ffmpeg succeeded, so a failed encode never leaves a file a pack would ship.
// Takes the locks it needs itself; none is held while ffmpeg runs.
Result<std::string> make_retail_sample(AppState& state, const std::string& project_id);

}  // namespace qlm::delivery
