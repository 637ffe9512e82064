#pragma once
// Speech files for the voice-sample tests, made on the spot with flite and ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/process.hpp"
#include "util/tools.hpp"

namespace qlm::test {

inline const char* kSpeechText =
    "The quick brown fox jumps over the lazy dog while five wizards vex a jaded queen. Chapter one begins on a "
    "grey morning in November, when the harbour was still and the ships had not yet sailed.";

inline bool run_ok(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  auto r = run_process(spec);
  if (!r || !r->success()) {
    ADD_FAILURE() << spec.argv[0] << " failed: " << (r ? r->err : r.error().what());
    return false;
  }
  return true;
}

// About 13 s of flite speech (voice rms): mean near -21 dB, peak near -7 dB.
inline std::filesystem::path flite_speech(const std::filesystem::path& dir, const std::string& name,
                                          const std::string& text = kSpeechText) {
  auto out = dir / name;
  run_ok({"flite", "-voice", "rms", "-t", text, "-o", out.string()});
  return out;
}

// `src` through an ffmpeg audio filter into `name`.
inline std::filesystem::path filtered(const std::filesystem::path& src, const std::string& filter,
                                      const std::filesystem::path& dir, const std::string& name) {
  auto out = dir / name;
  run_ok({init_ffmpeg_path().string(), "-hide_banner", "-loglevel", "error", "-y", "-i", src.string(), "-af", filter,
          "-ac", "1", "-ar", "44100", out.string()});
  return out;
}

// Speech twice with 1.5 s between, over a 50 Hz hum whose peak stays just under -40 dB: the
// pause reads as silence, and its level (about -43 dB) is the room's noise floor. The speech
// is raised a little so the take needs no boost, which would lift the hum over the
// silence threshold.
inline std::filesystem::path hum_under_speech(const std::filesystem::path& speech, const std::filesystem::path& dir) {
  auto out = dir / "noisy.wav";
  run_ok({init_ffmpeg_path().string(), "-hide_banner", "-loglevel", "error", "-y", "-i", speech.string(), "-i",
          speech.string(), "-f", "lavfi", "-i", "sine=frequency=50:sample_rate=16000:duration=60", "-filter_complex",
          "[0:a]volume=1.5dB,apad=pad_dur=1.5[a];[1:a]volume=1.5dB[b];[a][b]concat=n=2:v=0:a=1[sp];"
          "[2:a]volume=0.0784[h];"
          "[sp][h]amix=inputs=2:normalize=0:duration=first",
          "-ac", "1", "-ar", "44100", out.string()});
  return out;
}

}  // namespace qlm::test
