/*
 * Measures a voice take with ffmpeg, raises its level when it is quiet, and turns the numbers into
 * issues, advice and a verdict. An imported file is first converted to a copy in the takes folder;
 * from there it follows the same path as a recorded take through check_and_boost_take. That path
 * measures, computes a gain, rewrites the file if the gain is worth applying, measures again and
 * then assesses. The assessment takes levels as they were before the boost and adds the gain
 * itself, so callers must not pass boosted levels.
 */
#include "voices/sample_check.hpp"

#include <cmath>
#include <cstdio>

#include "audio/chapter_master.hpp"
#include "audio/measure.hpp"
#include "util/files.hpp"
#include "util/media_probe.hpp"
#include "util/number_text.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/tools.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/uuid.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// Levels and gains are in dB. kPeakCeiling serves twice, as the limit take_gain keeps the peak
// under and as the clipping limit in assess_voice_sample, so changing it moves both.
constexpr double kTargetMean = -20.0;
constexpr double kLargestGain = 20.0;
constexpr double kPeakCeiling = -1.0;
constexpr double kSmallestGain = 0.5;
constexpr double kNoisyFloor = -45.0;
constexpr double kVoiceToNoise = 25.0;
constexpr double kTooQuiet = -34.0;
// Speech peaks far above its mean (10 dB and more); a steady level (a device that gives a
// constant value, a hum) peaks at its mean. A pure tone peaks 3 dB above it.
constexpr double kSteadySignalCrest = 2.0;
// The silencedetect filter in measure_take_levels carries the same 0.3 as its own literal; change
// the two together.
constexpr double kMinimumSilence = 0.3;

// A rounded value as the messages print it ("6", "-3").
std::string whole(double v) {
  // Levels can be infinite or NaN, so those get fixed words instead of going through the decimal
  // formatter.
  if (!std::isfinite(v)) return std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf");
  // Rounding -0.3 gives negative zero, which would print as "-0"; the next line turns it into "0".
  const std::string text = fixed_decimal(std::round(v), 0);
  return text == "-0" ? "0" : text;
}

// The first word after `tag` on a line: absent when no word follows (the caller tells that
// apart from a word that is not a number).
std::optional<std::string_view> word_after(std::string_view line, std::string_view tag) {
  size_t at = line.find(tag);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + tag.size());
  size_t again = rest.find(tag);
  // Cutting at a second tag keeps the word within the first entry: when nothing stands between two
  // tags, the answer is absent rather than the second tag's value.
  if (again != std::string_view::npos) rest = rest.substr(0, again);
  rest = unicode_trim(rest);
  if (rest.empty()) return std::nullopt;
  size_t end = 0;
  while (end < rest.size() && rest[end] != ' ' && rest[end] != '\t' && rest[end] != '\n' && rest[end] != '\r') ++end;
  return rest.substr(0, end);
}

std::optional<double> number(std::optional<std::string_view> word) {
  if (!word) return std::nullopt;
  auto v = parse_float(*word);
  if (!v) return std::nullopt;
  return *v;
}

// Finds the first usable silence in the silencedetect report and measures the level inside it. The
// start and the duration may arrive on different lines, so the start is remembered from line to
// line until a duration turns up. Without a usable silence the floor is taken as 30 dB under the
// mean: a mean of -22 gives -52.
double noise_floor_of(const fs::path& take, const std::vector<std::string_view>& lines, double mean) {
  const double fallback = mean - 30.0;
  std::optional<double> start;
  for (auto line : lines) {
    if (line.find("silence_start: ") != std::string_view::npos) {
      auto word = word_after(line, "silence_start: ");
      if (!word) return fallback;
      // A start that is present but not a number leaves this empty, and the silence is then taken
      // to begin at 0.
      start = number(word);
    }
    if (line.find("silence_duration: ") != std::string_view::npos) {
      auto word = word_after(line, "silence_duration: ");
      auto length = number(word);
      if (!length) return fallback;
      if (*length < kMinimumSilence) continue;
      // Staying 0.1 s away from both edges keeps the speech next to the silence out of the
      // measurement. A silence of 0.8 s starting at 4.0 is measured from 4.1 for 0.6 s; one of 3 s
      // is measured for 1 s only.
      double from = start.value_or(0.0) + 0.1;
      double span = std::min(*length - 0.2, 1.0);
      // Written as a negation so that a NaN span also takes the fallback.
      if (!(span > 0)) return fallback;
      auto level = measure_segment_levels(take, from, span);
      return level ? *level : fallback;
    }
  }
  return fallback;
}

// Only a run that could not be carried out fails here; a non-zero exit status comes back inside
// the output, and the caller has to look at it.
Result<ProcessOutput> run_ffmpeg(std::vector<std::string> args) {
  ProcessSpec spec;
  spec.argv = {init_ffmpeg_path().string()};
  spec.argv.insert(spec.argv.end(), args.begin(), args.end());
  return run_process(spec);
}

}  // namespace

Json enrolment_script_json() {
  Json j = Json::object();
  j["script"] = kEnrolmentScript;
  j["target_seconds"] = kTargetSampleSeconds;
  j["minimum_seconds"] = kMinimumSampleSeconds;
  return j;
}

std::optional<double> read_number_after_tag(std::string_view text, std::string_view tag) {
  return number(word_after(text, tag));
}

double take_gain(double rms_db, double peak_db) {
  // With a mean of -38 and a peak of -15 the target asks for 18 dB but the ceiling allows 14, so
  // the gain is 14. A mean of -45 with a peak of -30 is held to 20, and a mean of -15 gives 0,
  // since a take is never turned down. fmin and fmax, unlike std::min and std::max, pass over a
  // NaN operand.
  return std::fmax(0.0, std::fmin(std::fmin(kTargetMean - rms_db, kLargestGain), kPeakCeiling - peak_db));
}

std::string error_tail(std::string_view output) {
  // The lines are views into this string, so it must stay alive until the loop is done.
  std::string text = utf8_lossy(output);
  auto lines = text_lines(text);
  std::string out;
  size_t taken = 0;
  for (auto it = lines.rbegin(); it != lines.rend() && taken < 3; ++it, ++taken) {
    if (taken) out += " | ";
    out += *it;
  }
  return out;
}

Result<TakeLevels> measure_take_levels(const fs::path& take, double length_seconds) {
  if (!is_valid_utf8(take.native())) return fail("non-utf8 path");
  auto run = QLM_TRY(run_ffmpeg({"-hide_banner", "-nostats", "-i", take.string(), "-af",
                                 "volumedetect,silencedetect=noise=-40dB:d=0.3", "-f", "null", "-"}));
  std::string report = utf8_lossy(run.err);
  // The exit status is not consulted: a run that could not decode the take shows itself by the
  // missing level.
  auto mean = read_number_after_tag(report, "mean_volume:");
  if (!mean) return fail("could not measure the clip's level");
  auto peak = read_number_after_tag(report, "max_volume:");
  if (!peak) return fail("could not measure the clip's peak");
  auto lines = text_lines(report);
  // All reported silences are added up: a 20 s take with pauses of 2.5 s and 1.5 s holds 16 s of
  // speech. The sum can exceed the probed length slightly, hence the floor of 0 further down.
  double silent = 0.0;
  for (auto line : lines)
    if (line.find("silence_duration: ") != std::string_view::npos)
      if (auto s = number(word_after(line, "silence_duration: "))) silent += *s;
  TakeLevels levels;
  levels.rms_db = *mean;
  levels.peak_db = *peak;
  levels.speech_seconds = std::max(length_seconds - silent, 0.0);
  levels.noise_floor_db = noise_floor_of(take, lines, *mean);
  return levels;
}

VoiceSampleCheck assess_voice_sample(const fs::path& take, const SampleSource& source, double duration,
                                     double raw_rms, double raw_peak, double raw_noise, double speech_seconds,
                                     double gain) {
  VoiceSampleCheck c;
  if (duration < kMinimumSampleSeconds)
    c.issues.push_back("Too short — " + whole(duration) + "s of audio. Aim for " +
                       std::to_string(kTargetSampleSeconds) + " seconds.");
  if (speech_seconds < kMinimumSampleSeconds)
    c.issues.push_back("Only " + whole(speech_seconds) +
                       "s of it is speech. Read continuously, without long pauses.");
  if (std::isfinite(raw_rms) && std::isfinite(raw_peak) && raw_peak - raw_rms < kSteadySignalCrest)
    c.issues.push_back(
        "The take is one steady level, not speech — the input gave a constant signal. Pick the microphone you speak "
        "into and record again.");
  if (raw_peak + gain > kPeakCeiling)
    c.issues.push_back("The recording is clipping. Move back from the microphone or lower its input level.");
  // The gain raises voice and background alike, so the margin is the same before and after the
  // boost; only the comparisons with fixed levels depend on the gain.
  const double margin = (raw_rms + gain) - (raw_noise + gain);
  // A raised floor is reported as noise first, and "too quiet" is considered only when that does
  // not apply. A margin of 25 dB or more rules out both.
  if (raw_noise + gain > kNoisyFloor && margin < kVoiceToNoise)
    c.issues.push_back("Noisy room — background is only " + whole(margin) +
                       " dB below your voice. Record somewhere quieter, away from fans and traffic.");
  else if (raw_rms + gain < kTooQuiet && margin < kVoiceToNoise)
    c.issues.push_back(
        "Too quiet to use, even after the app boosted it. Move closer to the microphone or raise its input level.");

  // This looks at the level before the boost, so a take at -36 raised to -20 has no level issue
  // but still brings the advice. A take at -30 gets no advice, even though it may have been
  // boosted too.
  if (raw_rms < kTooQuiet) {
    std::string boost =
        gain >= kSmallestGain ? " The app boosted this take by " + whole(gain) + " dB so it can still be used." : "";
    if (source.kind == SampleSource::Kind::Microphone) {
      std::string pick = "pick your microphone";
      if (source.device_name) {
        std::string_view name = unicode_trim(*source.device_name);
        if (!name.empty()) pick = "pick “" + std::string(name) + "”";
      }
      c.advice.push_back("Your microphone input is set low — open Sound settings → Input, " + pick +
                         " and raise Input volume to ~75%." + boost);
    } else {
      c.advice.push_back("This file was recorded very quietly." + boost);
    }
  }

  // Issues outrank advice: a take with both gets the "not good enough" verdict, in step with the
  // usable flag below.
  c.verdict = !c.issues.empty()  ? "Not good enough to clone from yet."
              : !c.advice.empty() ? "Usable — the app raised the level for you."
                                  : "Good reference clip. This will clone well.";
  c.path = utf8_lossy(take.native());
  c.duration_seconds = duration;
  c.rms_db = raw_rms + gain;
  c.peak_db = raw_peak + gain;
  c.noise_floor_db = raw_noise + gain;
  c.speech_seconds = speech_seconds;
  c.usable = c.issues.empty();
  c.raw_rms_db = raw_rms;
  c.gain_db = gain;
  if (source.kind == SampleSource::Kind::Microphone) c.input_device = source.device_name;
  return c;
}

Json serialize_voice_sample_check(const VoiceSampleCheck& c) { return fields::to_json(c, kVoiceSampleCheckFields); }

Result<VoiceSampleCheck> check_and_boost_take(const fs::path& take, const SampleSource& source) {
  const double length = QLM_TRY(probe_duration(take));
  const TakeLevels first = QLM_TRY(measure_take_levels(take, length));
  const double gain = take_gain(first.rms_db, first.peak_db);
  // Under 0.5 dB the file is left untouched and the gain is reported as 0, not as the small
  // computed value.
  if (gain < kSmallestGain)
    return assess_voice_sample(take, source, length, first.rms_db, first.peak_db, first.noise_floor_db,
                               first.speech_seconds, 0.0);

  fs::path boost = take;
  // The boosted file sits in the take's own folder, so the rename over the take stays within one
  // directory.
  boost.replace_extension("boost.wav");
  if (!is_valid_utf8(take.native()) || !is_valid_utf8(boost.native())) return fail("non-utf8 path");
  const std::string filter = "volume=" + fixed_decimal(gain, 2) + "dB";
  auto run = QLM_TRY(run_ffmpeg({"-hide_banner", "-y", "-i", take.string(), "-af", filter, "-ac", "1", "-ar",
                                 "44100", "-c:a", "pcm_s16le", boost.string()}));
  std::error_code ec;
  // Both the exit status and the file are checked before the rename, so a failed run cannot
  // replace the take; the partial boost file is removed.
  if (!run.success() || !fs::is_regular_file(boost, ec)) {
    fs::remove(boost, ec);
    return fail("Could not raise the recording's level: " + error_tail(run.err));
  }
  QLM_TRY(rename_into_place(boost, take));
  // Silence is detected against a fixed -40 dB, so the boost can change what counts as silence:
  // background at -50 raised by 14 dB sits at -36 and is no longer silent. Speech length and noise
  // floor therefore come from the file as it now is.
  const TakeLevels second = QLM_TRY(measure_take_levels(take, length));
  // The new floor includes the gain, and assess_voice_sample adds the gain again, so it is taken
  // off here: -48 measured after 14 dB goes in as -62 and is reported as -48.
  return assess_voice_sample(take, source, length, first.rms_db, first.peak_db, second.noise_floor_db - gain,
                             second.speech_seconds, gain);
}

Result<VoiceSampleCheck> check_voice_sample(const fs::path& data_dir, const fs::path& chosen) {
  if (!ffmpeg_version_probe()) return fail(kFfmpegMessage);
  const fs::path folder = data_dir / "voices" / "takes";
  QLM_TRY(create_dir_all(folder));
  const fs::path dest = folder / ("import-" + new_uuid() + ".wav");
  if (!is_valid_utf8(dest.native())) return fail("non-utf8 path");
  // The page names a file: only an existing regular file is read, and ffmpeg gets it
  // through its file protocol, so a text that looks like a URL or another protocol
  // ("http:", "concat:", "pipe:") is never fetched or interpreted.
  if (auto ok = require_regular_file(chosen); !ok)
    return fail("That file could not be read as audio: " + ok.error().what());
  std::error_code ec;
  const fs::path absolute = fs::absolute(chosen, ec).lexically_normal();
  if (ec) return fail(AppError::io(ec.message()));
  // The later boost rewrites the file it is given, so working on this converted copy is what keeps
  // the chosen file unchanged.
  auto run = QLM_TRY(run_ffmpeg({"-hide_banner", "-y", "-i", "file:" + absolute.string(), "-ac", "1", "-ar",
                                 "44100", "-c:a", "pcm_s16le", dest.string()}));
  if (!run.success()) return fail("That file could not be read as audio: " + error_tail(run.err));
  return check_and_boost_take(dest, SampleSource::file());
}

}  // namespace qlm
