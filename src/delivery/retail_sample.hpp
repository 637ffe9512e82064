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

// Cuts the sample (1 s of silence, at most 180 s of the first mastered chapter from 0.8 s
// in, or 2 s in when it has a spoken header, then 1.5 s of silence; 192 kbps, 44.1 kHz,
// mono MP3) and answers its path. Fails with ensure_publishable's refusal, the store's
// error, kMasterFirst (nothing created), Io when ffmpeg cannot start, or
// kSampleEncodeFailed. The sample is encoded beside its place and moved there only when
// ffmpeg succeeded, so a failed encode never leaves a file a pack would ship.
// Takes the locks it needs itself; none is held while ffmpeg runs.
Result<std::string> make_retail_sample(AppState& state, const std::string& project_id);

}  // namespace qlm::delivery
