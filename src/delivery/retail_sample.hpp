#pragma once
// The retail sample: the short listening sample a store shows on its sales page, cut from
// the book's first mastered chapter into masters/Retail_Sample.mp3.
#include <filesystem>
#include <optional>
#include <string>

#include "db/state.hpp"
#include "util/error.hpp"

namespace qlm::delivery {

inline constexpr const char* kRetailSampleName = "Retail_Sample.mp3";
inline constexpr const char* kMasterFirst = "Master at least one chapter first";
inline constexpr const char* kSampleEncodeFailed = "retail sample encode failed";

// The sample's file: projects/<id>/masters/Retail_Sample.mp3 in the data folder; nullopt
// for an id that is not a single folder name.
std::optional<std::filesystem::path> retail_sample_path(const AppState& state, const std::string& project_id);

// Where the pause after a master's spoken header begins: of the pauses of at least 0.3 s in
// its first two minutes (silencedetect at -50 dB), the one nearest the point where the header
// would end if every word of `header` and `body` took as long. nullopt when there is none or
// the master cannot be read.
std::optional<double> header_pause_start(const std::filesystem::path& master, const std::string& header,
                                         const std::string& body);

// Cuts the sample (1 s of silence, at most 180 s of the first mastered chapter from 0.8 s
// in, or from the pause after its spoken header when it has one (header_pause_start; 0.8 s
// in, header and all, when no pause is found), then 1.5 s of silence; 192 kbps, 44.1 kHz,
// mono MP3) and answers its path. Fails with ensure_publishable's refusal, the store's
// error, kMasterFirst (nothing created), Io when ffmpeg cannot start, or
// kSampleEncodeFailed. The sample is encoded beside its place and moved there only when
// ffmpeg succeeded, so a failed encode never leaves a file a pack would ship.
// Takes the locks it needs itself; none is held while ffmpeg runs.
Result<std::string> make_retail_sample(AppState& state, const std::string& project_id);

}  // namespace qlm::delivery
