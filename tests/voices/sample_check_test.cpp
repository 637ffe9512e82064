/*
 * Checks how a voice sample is judged, from single helpers up to real audio files. The gain, the
 * number after a tag, the error tail, the assessment and its JSON are tested on plain values,
 * mostly as tables of inputs and expected answers. The SampleFiles fixture then sends speech made
 * by flite and ffmpeg through check_voice_sample, so those tests need both programs and allow a
 * tolerance on measured levels. Messages and verdicts are compared as text, so a change of wording
 * in the judgement has to be made here as well.
 */
#include "voices/sample_check.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "audio/measure.hpp"
#include "test_support.hpp"
#include "util/files.hpp"
#include "voice_fixtures.hpp"

namespace qlm {
namespace {

namespace fs = std::filesystem;

// The gain is the smallest of three amounts, held at zero or above: the distance from the mean to
// -20, the distance from the peak to -1, and 20. With a mean of -22 and a peak of -1.2 the target
// asks for 2 dB, but the peak leaves room for just 0.2.
TEST(SampleCheck, GainRaisesTowardsTheTargetWithinTheCaps) {
  struct Case {
    double rms, peak, gain;
  } cases[] = {
      {-26, -8, 6},           // to the target mean: -20
      {-45, -30, 20},         // capped at 20 dB
      {-18, -0.5, 0},         // already loud: never a cut
      {-22, -1.2, 0.2},       // the peak cap decides
      {NAN, -10, 9},          // a NaN operand gives way to the other
      {-INFINITY, -INFINITY, 20},  // digital silence: the largest gain
  };
  // The tolerance is needed because -1 minus -1.2 is not exactly 0.2 in doubles.
  for (const auto& c : cases) EXPECT_NEAR(take_gain(c.rms, c.peak), c.gain, 1e-9) << c.rms << " " << c.peak;
}

// Minus infinity is a real reading (silence) and must stay apart from nullopt, which means that no
// number stood after the tag.
TEST(SampleCheck, ReadsTheFirstWordAfterATag) {
  struct Case {
    const char* text;
    const char* tag;
    std::optional<double> value;
  } cases[] = {
      {"[x] mean_volume: -20.7 dB", "mean_volume:", -20.7},
      {"mean_volume: -inf dB", "mean_volume:", -INFINITY},
      {"silence_end: 6 | silence_duration: 0.357", "silence_duration: ", 0.357},
      {"mean_volume:", "mean_volume:", std::nullopt},
      {"mean_volume: dB", "mean_volume:", std::nullopt},
      {"max_volume: -3", "mean_volume:", std::nullopt},
      // Only the text up to the tag's second occurrence counts.
      {"a: mean_volume:   mean_volume: -4", "mean_volume:", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = read_number_after_tag(c.text, c.tag);
    // Both sides must agree on having a value before either is dereferenced below. Exact
    // comparison then works even for -inf, since an infinity equals itself.
    ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
    if (v) {
      EXPECT_EQ(*v, *c.value) << c.text;
    }
  }
}

TEST(SampleCheck, ErrorTailIsTheLastThreeLinesNewestFirst) {
  // Four lines go in and "one" drops out. The carriage return is stripped from its line, and the
  // final newline does not count as an empty fourth line.
  EXPECT_EQ(error_tail("one\r\ntwo\nthree\nfour\n"), "four | three | two");
  EXPECT_EQ(error_tail("only"), "only");
  EXPECT_EQ(error_tail(""), "");
}

// The judgement's rules, from raw levels to issues, advice and verdict.
TEST(SampleCheck, AssessmentTable) {
  // The padding is deliberate: the advice expected below names “USB Mic” without the spaces.
  const auto mic = SampleSource::microphone(std::string("  USB Mic  "));
  struct Case {
    const char* what;
    SampleSource source;
    // The gain is an input here, not computed by the assessment, so a row has to carry a plausible
    // one. For a mean of -40 and a peak of -20, take_gain would give min(20, 19, 20) = 19, which
    // is the value used in the quiet rows.
    double duration, rms, peak, noise, speech, gain;
    // An issue makes the take unusable, while advice alone leaves it usable with a milder verdict.
    // The last row has both: -60 raised by 20 is still -40, so the boost is reported and the take
    // is refused.
    std::vector<std::string> issues;
    std::vector<std::string> advice;
    const char* verdict;
  } cases[] = {
      {"good", SampleSource::file(), 20, -20, -6, -70, 18, 0, {}, {}, "Good reference clip. This will clone well."},
      {"short, rounded", SampleSource::file(), 5.6, -20, -6, -70, 5.6, 0,
       {"Too short — 6s of audio. Aim for 20 seconds.", "Only 6s of it is speech. Read continuously, without long pauses."},
       {},
       "Not good enough to clone from yet."},
      {"clipping", SampleSource::file(), 20, -18, -0.5, -70, 18, 0,
       {"The recording is clipping. Move back from the microphone or lower its input level."},
       {},
       "Not good enough to clone from yet."},
      {"noisy room", SampleSource::file(), 20, -20, -6, -43, 18, 0,
       {"Noisy room — background is only 23 dB below your voice. Record somewhere quieter, away from fans and "
        "traffic."},
       {},
       "Not good enough to clone from yet."},
      {"quiet microphone, boosted", mic, 20, -40, -20, -70, 18, 19, {},
       {"Your microphone input is set low — open Sound settings → Input, pick “USB Mic” and raise Input volume to "
        "~75%. The app boosted this take by 19 dB so it can still be used."},
       "Usable — the app raised the level for you."},
      {"quiet microphone, unknown device", SampleSource::microphone(std::nullopt), 20, -40, -20, -70, 18, 19, {},
       {"Your microphone input is set low — open Sound settings → Input, pick your microphone and raise Input "
        "volume to ~75%. The app boosted this take by 19 dB so it can still be used."},
       "Usable — the app raised the level for you."},
      {"quiet file", SampleSource::file(), 20, -40, -20, -70, 18, 19, {},
       {"This file was recorded very quietly. The app boosted this take by 19 dB so it can still be used."},
       "Usable — the app raised the level for you."},
      {"a constant signal (a device that gives one level) is no speech", mic, 19, -12, -12, -70, 19, 0,
       {"The take is one steady level, not speech — the input gave a constant signal. Pick the microphone you "
        "speak into and record again."},
       {},
       "Not good enough to clone from yet."},
      {"too quiet even boosted", SampleSource::file(), 20, -60, -40, -70, 18, 20,
       {"Too quiet to use, even after the app boosted it. Move closer to the microphone or raise its input level."},
       {"This file was recorded very quietly. The app boosted this take by 20 dB so it can still be used."},
       "Not good enough to clone from yet."},
  };
  for (const auto& c : cases) {
    auto r = assess_voice_sample("/t/take.wav", c.source, c.duration, c.rms, c.peak, c.noise, c.speech, c.gain);
    EXPECT_EQ(r.issues, c.issues) << c.what;
    EXPECT_EQ(r.advice, c.advice) << c.what;
    EXPECT_EQ(r.verdict, c.verdict) << c.what;
    EXPECT_EQ(r.usable, c.issues.empty()) << c.what;
    // The reported level is the raw one plus the gain, not a second measurement. Exact equality
    // holds because both sides do the same addition.
    EXPECT_EQ(r.rms_db, c.rms + c.gain) << c.what;
  }
}

TEST(SampleCheck, JsonKeepsFieldOrderAndWritesNullForTheUnknown) {
  // A silent take: -INFINITY plus 20 dB is still -INFINITY, which JSON has no number for.
  auto r = assess_voice_sample("/t/take.wav", SampleSource::microphone("Mic"), 8, -INFINITY, -INFINITY, -INFINITY, 0,
                               20);
  auto j = serialize_voice_sample_check(r);
  std::vector<std::string> keys;
  // Iteration follows the order in which the fields were written, so this also fails if the JSON
  // type sorts its keys.
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "duration_seconds", "rms_db", "peak_db", "noise_floor_db",
                                            "speech_seconds", "usable", "issues", "advice", "raw_rms_db", "gain_db",
                                            "input_device", "verdict"}));
  EXPECT_TRUE(j["rms_db"].is_null());
  EXPECT_EQ(j["input_device"], "Mic");
  // A file has no input device, yet the key must still be present with null, not left out.
  EXPECT_TRUE(serialize_voice_sample_check(assess_voice_sample("/t", SampleSource::file(), 8, -20, -6, -70, 8, 0))
                  ["input_device"]
                      .is_null());
}

TEST(SampleCheck, EnrolmentScriptIsFixed) {
  auto j = enrolment_script_json();
  // The size is in bytes, and pins the script against an accidental edit.
  EXPECT_EQ(j["script"].get<std::string>().size(), 275u);
  // The script is pasted in unescaped, so this also requires that it holds no quote, backslash or
  // line break. The 20 is written as an integer and the 6.0 as a floating-point number.
  EXPECT_EQ(j.dump(), std::string(R"({"script":")") + kEnrolmentScript + R"(","target_seconds":20,"minimum_seconds":6.0})");
}

// Real files through the command's road: converted, measured, boosted and judged.
class SampleFiles : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a test has its own folder and its own copy of the
  // speech.
  void SetUp() override { speech_ = test::flite_speech(tmp_.path(), "speech.wav"); }
  // The data folder does not exist yet at this point; takes are expected under voices/takes inside
  // it.
  Result<VoiceSampleCheck> check(const fs::path& chosen) { return check_voice_sample(tmp_ / "data", chosen); }
  test::TempDir tmp_;
  fs::path speech_;
};

TEST_F(SampleFiles, GoodSpeechIsUsableAndTheChosenFileIsUntouched) {
  const std::string before = *read_file(speech_, 1 << 26);
  auto r = check(speech_);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_TRUE(r->usable) << r->issues.size();
  EXPECT_EQ(r->verdict, "Good reference clip. This will clone well.");
  // The length depends on the installed flite voice, hence the wide margin.
  EXPECT_NEAR(r->duration_seconds, 13, 1.5);
  EXPECT_GT(r->speech_seconds, 6);
  EXPECT_TRUE(fs::path(r->path).filename().string().starts_with("import-"));
  EXPECT_EQ(fs::path(r->path).parent_path(), tmp_ / "data" / "voices" / "takes");
  EXPECT_EQ(*read_file(speech_, 1 << 26), before);
}

TEST_F(SampleFiles, QuietFileIsBoostedInPlace) {
  // Speech with a mean near -21 dB lands near -46 and its peak near -32. The target would then ask
  // for about 26 dB and the peak would allow about 31, so the 20 dB cap decides.
  auto quiet = test::filtered(speech_, "volume=-25dB", tmp_.path(), "quiet.wav");
  auto r = check(quiet);
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_NEAR(r->gain_db, 20, 0.01);
  EXPECT_LT(r->raw_rms_db, -40);
  EXPECT_TRUE(r->usable);
  ASSERT_EQ(r->advice.size(), 1u);
  EXPECT_EQ(r->advice[0], "This file was recorded very quietly. The app boosted this take by 20 dB so it can still be used.");
  EXPECT_EQ(r->verdict, "Usable — the app raised the level for you.");
  // The take on disk is the louder copy, and no boost file is left beside it.
  auto levels = measure_levels(r->path);
  ASSERT_TRUE(levels);
  // Here the level reported by arithmetic is checked against the boosted file itself.
  EXPECT_NEAR(levels->mean_volume, r->rms_db, 1.0);
  EXPECT_FALSE(fs::exists(fs::path(r->path).replace_extension("boost.wav")));
}

TEST_F(SampleFiles, ClippedNoisyAndShortTakesAreTurnedDown) {
  struct Case {
    const char* what;
    fs::path file;
    // Just the opening is compared, because the rest may hold measured figures that vary a little
    // between runs.
    const char* issue_start;
  } cases[] = {
      {"clipped", test::filtered(speech_, "volume=12dB", tmp_.path(), "clipped.wav"), "The recording is clipping."},
      {"noisy", test::hum_under_speech(speech_, tmp_.path()), "Noisy room — background is only "},
      {"short", test::flite_speech(tmp_.path(), "short.wav", "Hello there."), "Too short — 1s of audio."},
  };
  for (const auto& c : cases) {
    auto r = check(c.file);
    ASSERT_TRUE(r) << c.what << ": " << r.error().what();
    EXPECT_FALSE(r->usable) << c.what;
    EXPECT_EQ(r->verdict, "Not good enough to clone from yet.") << c.what;
    ASSERT_FALSE(r->issues.empty()) << c.what;
    // The first issue is the one tested, so the order of issues matters: a very short take may
    // collect others after "Too short".
    EXPECT_TRUE(r->issues[0].starts_with(c.issue_start)) << c.what << ": " << r->issues[0];
  }
}

TEST_F(SampleFiles, OnlyAnExistingRegularFileIsReadAndNeverAsAUrl) {
  auto text = tmp_ / "notes.txt";
  // This one is a regular file, so it is refused for its content and not for its name or kind.
  ASSERT_TRUE(write_file(text, "not audio at all\n"));
  auto r = check(text);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().what().starts_with("That file could not be read as audio: ")) << r.error().what();

  // Texts ffmpeg would otherwise open as a protocol, and a folder: refused before ffmpeg runs.
  for (const std::string& chosen :
       std::vector<std::string>{"http://127.0.0.1:9/take.wav", "concat:" + speech_.string() + "|" + speech_.string(),
                                "pipe:0", (tmp_ / "data").string()}) {
    // Makes the last case a folder that exists. Without it the path would be refused merely for
    // being absent.
    fs::create_directories(tmp_ / "data");
    auto refused = check(chosen);
    ASSERT_FALSE(refused) << chosen;
    EXPECT_TRUE(refused.error().what().starts_with("That file could not be read as audio: ")) << chosen;
  }
  // A regular file whose name looks like a protocol is still read as that file.
  auto odd = tmp_ / "concat:take.wav";
  fs::copy_file(speech_, odd);
  auto plain = check(odd);
  ASSERT_TRUE(plain) << plain.error().what();
  EXPECT_TRUE(plain->usable);
}

// The answer's text, byte for byte.
TEST(SampleCheck, JsonTextOfTwoChecks) {
  // The fields are filled by position, in the same order as the JSON keys. The quotes in the path
  // test escaping, and 1e-7 tests the short exponent form.
  VoiceSampleCheck heard{
      "/t/take \"1\".wav", 12.5, -19.25, -3.0, -65.5, 1e-7, true, {}, {"Good."}, -30.0, 10.75, "USB Mic",
      "Ready to clone."};
  // Minus infinity and NaN must both come out as null, and empty lists as [] instead of null.
  VoiceSampleCheck silent{"/t", 0.0, -INFINITY, NAN,          -INFINITY, 0.0, false, {"Too quiet", "No speech"},
                          {},   0.0, 0.0,       std::nullopt, ""};
  EXPECT_EQ(json_dump(serialize_voice_sample_check(heard)),
            R"({"path":"/t/take \"1\".wav","duration_seconds":12.5,"rms_db":-19.25,"peak_db":-3.0,)"
            R"("noise_floor_db":-65.5,"speech_seconds":1e-7,"usable":true,"issues":[],"advice":["Good."],)"
            R"("raw_rms_db":-30.0,"gain_db":10.75,"input_device":"USB Mic","verdict":"Ready to clone."})");
  EXPECT_EQ(json_dump(serialize_voice_sample_check(silent)),
            R"({"path":"/t","duration_seconds":0.0,"rms_db":null,"peak_db":null,"noise_floor_db":null,)"
            R"("speech_seconds":0.0,"usable":false,"issues":["Too quiet","No speech"],"advice":[],"raw_rms_db":0.0,)"
            R"("gain_db":0.0,"input_device":null,"verdict":""})");
}

}  // namespace
}  // namespace qlm
