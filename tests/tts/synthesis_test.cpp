/*
 * Checks speech synthesis from the request sent to the engine down to the audio on disk. Canned
 * servers play the engine, so the request line and the error texts can be compared exactly. The
 * splitting and packing of text and the choice of a system voice are checked on plain values. The
 * system voice and the tone are also run for real into temporary folders and their files measured,
 * which needs a system voice and ffprobe on the machine. Each test sets up its own servers and
 * folders, so their order does not matter.
 */
#include "tts/synthesis.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "audio/measure.hpp"
#include "util/media_probe.hpp"
#include "util/tools.hpp"
#include "canned_server.hpp"
#include "test_support.hpp"
#include "util/unicode_text.hpp"
#include "engine_handshake.hpp"

namespace qlm {
namespace {

using test::CannedServer;

struct StreamInfo {
  int channels = 0;
  int sample_rate = 0;
};
// Reads the first audio stream through ffprobe, whose JSON gives the channel count as a number but
// the sample rate as a string, hence the `stoi`.
StreamInfo stream_info(const fs::path& p) {
  ProcessSpec spec;
  spec.argv = {init_ffprobe_path().string(), "-v", "error", "-select_streams", "a:0", "-show_entries",
               "stream=channels,sample_rate", "-of", "json", p.string()};
  auto r = run_process(spec);
  // A failed run gives zeros, which then fail the caller's comparison with 1 channel or 44100 Hz.
  if (!r || !r->success()) return {};
  auto j = nlohmann::json::parse(r->out)["streams"][0];
  return {j["channels"].get<int>(), std::stoi(j["sample_rate"].get<std::string>())};
}

// Each sentence is exactly `chars` long: for 100, that is 98 letters plus ". ". `chars` must be at
// least 2, or the unsigned subtraction wraps round.
std::string repeat_sentence(size_t chars, size_t count) {
  std::string s(chars - 2, 'a');
  s += ". ";
  std::string out;
  for (size_t i = 0; i < count; ++i) out += s;
  return out;
}

TEST(SynthRequest, WireFormIsSortedAndLeavesUnsetOptionsOut) {
  CannedServer s({R"({"result":{"ok":true,"path":"/o.wav","duration_seconds":2,"engine":"mock","message":""}})"});
  SynthRequest req{.text = "Hi", .voice_name = "Narrator Warm", .model = "nano", .output_path = "/o.wav"};
  auto r = engine_synthesize(test::stand_in_link(s.port()), req);
  ASSERT_TRUE(r) << r.error().what();
  // Keys are sorted at both levels and a newline ends the request. An unset `reference_wav` is
  // still sent as null, whereas unset temperature, seed and section_gate are left out.
  EXPECT_EQ(s.requests()[0],
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"method\":\"synthesize\",\"params\":{\"model\":\"nano\",\"output_path\":"
            "\"/o.wav\",\"reference_wav\":null,\"text\":\"Hi\",\"voice_name\":\"Narrator Warm\"}}\n");
  EXPECT_DOUBLE_EQ(r->duration_seconds, 2.0);
  // The canned reply has no `cloned` field, and that reads as not cloned.
  EXPECT_FALSE(r->cloned);

  req.reference_wav = "/v/take.wav";
  // JSON has no NaN, so a temperature that is set to it goes out as null instead of being left
  // out.
  req.temperature = std::nan("");
  req.seed = 3;
  req.section_gate = false;
  EXPECT_EQ(synth_request_params(req).dump(),
            R"({"model":"nano","output_path":"/o.wav","reference_wav":"/v/take.wav","section_gate":false,"seed":3,)"
            R"("temperature":null,"text":"Hi","voice_name":"Narrator Warm"})");
  req.temperature = 0.55;
  EXPECT_EQ(synth_request_params(req)["temperature"], 0.55);
}

// A result may be an object or an array in field order. The array's sixth element, `cloned`, may
// be absent, so five elements are read and four are an error. An unknown key such as "x" is
// ignored, but a repeated one is refused. The presence of an `error` key decides over the result,
// even when its value is null.
TEST(SynthResponse, ReplyHandling) {
  struct Case {
    std::string reply;
    std::string error;  // empty: read
    bool cloned = false;
  } cases[] = {
      {R"({"result":{"ok":true,"path":"p","duration_seconds":1.5,"engine":"chatterbox","message":"","cloned":true,"x":1}})", "", true},
      {R"({"result":[true,"p",1,"mock",""]})", ""},
      {R"({"result":[true,"p",1,"chatterbox","",true]})", "", true},
      {R"({"result":[true,"p",1,"mock"]})", "invalid length 4, expected struct SynthResponse with 6 elements"},
      {R"({"result":{"ok":true,"path":"p","duration_seconds":1,"engine":"mock"}})", "missing field `message`"},
      {R"({"result":{"ok":true,"path":"p","duration_seconds":1,"engine":"mock","message":null}})",
       "invalid type: null, expected a string"},
      {R"({"result":{"ok":true,"ok":false,"path":"p","duration_seconds":1,"engine":"mock","message":""}})",
       "duplicate field `ok`"},
      {R"({"result":{"ok":true},"error":null})", "sidecar error: null"},
      {R"({"error":{"code":-32001,"message":"no cloning"}})", R"(sidecar error: {"code":-32001,"message":"no cloning"})"},
      {R"({"id":1})", "missing result"},
      {R"([1])", "missing result"},
  };
  for (const auto& c : cases) {
    // A new server for every row, because each is given just the one reply.
    CannedServer s({c.reply});
    auto r = engine_synthesize(test::stand_in_link(s.port()), SynthRequest{.text = "x"});
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.reply << " -> " << r.error().what();
      EXPECT_EQ(r->cloned, c.cloned) << c.reply;
    } else {
      ASSERT_FALSE(r) << c.reply;
      EXPECT_EQ(r.error().what(), c.error);
    }
  }
  CannedServer bad({"not json"});
  auto b = engine_synthesize(test::stand_in_link(bad.port()), SynthRequest{});
  ASSERT_FALSE(b);
  EXPECT_TRUE(b.error().what().starts_with("bad sidecar response: ")) << b.error().what();
  // The message ends with the raw reply, so a log shows what the engine really sent.
  EXPECT_TRUE(b.error().what().ends_with("; raw=not json"));
  // Nothing is set up to listen on this port, so the failure comes from connecting and has its own
  // prefix.
  auto down = engine_synthesize(test::stand_in_link(test::free_port()), SynthRequest{});
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().what().starts_with("sidecar connect failed: "));
}

TEST(SpeechBlocks, SentencesKeepEveryCharacter) {
  // The closing bracket and the space after the full stop belong to the sentence they end, so the
  // second one starts at "Then".
  auto s = split_speech_sentences("It rained (again.) Then it stopped.");
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0], "It rained (again.) ");
  EXPECT_EQ(s[1], "Then it stopped.");
  std::string mixed = "Pi is 3.14 roughly! \u201CYes?\u201D she said\u2019\nNext line\n\nend";
  auto m = split_speech_sentences(mixed);
  // A full stop ends a piece even inside a number, so "3.14" is cut after "3.".
  EXPECT_EQ(m[0], "Pi is 3.");
  // Joining the pieces must give back the input exactly, including newlines and curly quotes.
  std::string joined;
  for (auto& x : m) joined += x;
  EXPECT_EQ(joined, mixed);
}

TEST(SpeechBlocks, PackingLimits) {
  // 130 sentences of 100 characters: 6000 + 6000 + 1000.
  auto blocks = pack_speech_blocks(repeat_sentence(100, 130));
  // A block takes 60 sentences, 60 x 100 = 6000, so the limit itself still fits and trailing
  // spaces count. The last 10 sentences make up the 1000.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(char_count(blocks[0]), 6000u);
  EXPECT_EQ(char_count(blocks[1]), 6000u);
  EXPECT_EQ(char_count(blocks[2]), 1000u);

  // One 7000-character sentence without terminators: pieces rejoined with single spaces.
  std::string words;
  while (words.size() < 7000) words += "abcdefgh\t ";
  // The loop gives 700 words of 8 letters. With each tab and space turned into one space, that is
  // about 700 x 9 = 6300 characters, still too many for one block.
  auto pieces = pack_speech_blocks(words);
  ASSERT_EQ(pieces.size(), 2u);
  for (auto& p : pieces) {
    EXPECT_LE(char_count(p), 6000u);
    EXPECT_EQ(p.find("  "), std::string::npos);
    EXPECT_EQ(p.find('\t'), std::string::npos);
  }

  // A word longer than a block stays whole; characters are counted, not bytes.
  EXPECT_EQ(pack_speech_blocks(std::string(6500, 'x')).size(), 1u);
  std::string accented;
  for (int i = 0; i < 1998; ++i) accented += "\u00e9";
  accented += ". ";
  // Three sentences of 2000 characters (3998 bytes each) fill exactly one block.
  EXPECT_EQ(pack_speech_blocks(accented + accented + accented).size(), 1u);
  // One character past 6000 opens a second block.
  EXPECT_EQ(pack_speech_blocks(accented + accented + accented + "x").size(), 2u);
  EXPECT_TRUE(pack_speech_blocks(" \n\t ").empty());
}

TEST(SystemVoice, VoiceChoice) {
  std::vector<std::string> installed = {"en-gb", "en-us", "de"};
  // The name is matched without regard to case or outer spaces. The result is a language, which
  // must be among the installed ones, followed by a variant.
  EXPECT_EQ(pick_system_voice("  narrator WARM ", installed), "en-gb+f4");
  EXPECT_EQ(pick_system_voice("Character Deep", installed), "en-gb+m3");
  // A name that is not in the table gets the default voice.
  EXPECT_EQ(pick_system_voice("My Cloned Voice", installed), "en-us+f3");
  EXPECT_EQ(pick_system_voice("Character Bright", installed), "en-us+f3");  // its language missing: the default
  // Neither the voice's own language nor the default's is installed, so there is no choice to
  // return.
  EXPECT_EQ(pick_system_voice("Narrator Warm", {"de"}), std::nullopt);
  EXPECT_EQ(pick_system_voice("Narrator Warm", {}), std::nullopt);
  EXPECT_FALSE(list_system_voices().empty());
  // Inside single quotes a quote cannot be escaped, so it is written as '\'': close, escaped
  // quote, reopen.
  EXPECT_EQ(concat_list_line("/a/it's/part_0000.wav"), "file '/a/it'\\''s/part_0000.wav'\n");
}

TEST(SystemVoice, SpeaksOneBlockAndManyBlocks) {
  test::TempDir t;
  fs::path one = t / "out" / "chapter_01.wav";
  // A leftover working folder from an earlier run is cleared first.
  fs::create_directories(t / "out" / "chapter_01.parts");
  // A part numbered 7 could not come from this one-block text, so it stands for the remains of a
  // longer run.
  std::ofstream(t / "out" / "chapter_01.parts" / "part_0007.wav") << "stale";
  auto d = synthesize_with_system_voice("The lighthouse keeper counted the ships.", "Narrator Neutral", one);
  ASSERT_TRUE(d) << d.error().what();
  EXPECT_GT(*d, 1.0);
  EXPECT_FALSE(fs::exists(t / "out" / "chapter_01.parts"));
  auto info = stream_info(one);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.sample_rate, 44100);

  // The apostrophe and the space take a real path through the quoting of the concat list.
  fs::path many = t / "it's here" / "chapter_02.wav";
  std::string long_text;
  while (long_text.size() < 6600) long_text += "The harbour lights came on one by one along the quay. ";
  // At 6600 characters or more the text exceeds the 6000 of one block, so several parts have to be
  // spoken and joined.
  auto d2 = synthesize_with_system_voice(long_text, "Character Deep", many);
  ASSERT_TRUE(d2) << d2.error().what();
  // About 1,200 words: minutes of speech, not seconds.
  EXPECT_GT(*d2, 120.0);
  // After success neither the folder of parts nor the concat list may stay beside the finished
  // file.
  EXPECT_FALSE(fs::exists(t / "it's here" / "chapter_02.parts"));
  EXPECT_FALSE(fs::exists(t / "it's here" / "chapter_02.concat.txt"));
  EXPECT_EQ(stream_info(many).sample_rate, 44100);
}

// Blank text must be turned down before any folder is made, so even the output's parent does not
// appear.
TEST(SystemVoice, BlankTextTouchesNothing) {
  test::TempDir t;
  auto r = synthesize_with_system_voice(" \n ", "Narrator Warm", t / "never" / "x.wav");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().what(), "nothing to narrate");
  EXPECT_FALSE(fs::exists(t / "never"));
}

TEST(MockTone, LengthFollowsWords) {
  // The rows fit 0.35 seconds a word, held between 1 and 120: 4 words give 1.4, none gives 1.0,
  // and 400 would give 140 but stop at 120. The comparison is exact, so 3 words expect the rounded
  // double and not 1.05.
  struct Case {
    size_t words;
    double seconds;
  } cases[] = {{0, 1.0}, {3, 1.0499999999999998}, {4, 1.4}, {400, 120.0}};
  for (const auto& c : cases) {
    std::string s;
    for (size_t i = 0; i < c.words; ++i) s += "w ";
    EXPECT_EQ(mock_tone_seconds(s), c.seconds) << c.words;
  }
  test::TempDir t;
  // The test does not create "sub", so the call has to make the parent folder itself.
  auto r = synthesize_mock_tone("one two three four", t / "sub" / "tone.wav");
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 1.4);
  auto d = probe_duration(t / "sub" / "tone.wav");
  ASSERT_TRUE(d);
  // The returned length is compared exactly, but the one probed from the written file is allowed
  // 10 milliseconds either way.
  EXPECT_NEAR(*d, 1.4, 0.010);
}

}  // namespace
}  // namespace qlm
