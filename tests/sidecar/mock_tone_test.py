"""The test mode (qlm_voice_engine/mock_tone.py): a tone whose length follows the words, and a
transcript that gives them back."""

from __future__ import annotations

import unittest

from server_fixture import HAVE_FFPROBE, ServerCase, call, ffprobe_seconds


class MockServerTest(ServerCase):
    env = {"QLM_TTS_ENGINE": "mock"}

    def test_status_names_the_mock_engine(self):
        result = call(self.port, "status")["result"]
        self.assertEqual((result["engine"], result["supports_cloning"]), ("mock", False))

    @unittest.skipUnless(HAVE_FFPROBE, "ffprobe is needed")
    def test_synthesize_writes_a_tone_whose_length_follows_the_words(self):
        for words, seconds in ((1, 1.0), (3, 1.05), (40, 14.0), (1000, 120.0)):
            with self.subTest(words=words):
                name = f"mock{words}.wav"
                result = self.synth(" ".join(["word"] * words), name)["result"]
                self.assertEqual((result["ok"], result["engine"], result["cloned"]), (True, "mock", False))
                self.assertAlmostEqual(result["duration_seconds"], seconds, delta=0.01)
                self.assertAlmostEqual(ffprobe_seconds(self.out / name), seconds, delta=0.01)

    def test_transcript_repeats_what_the_mock_engine_said(self):
        text = "Call me Ishmael.  Some years ago,\nnever mind how long."
        self.synth(text, "said.wav")
        result = call(self.port, "transcribe", {"audio_path": str(self.out / "said.wav")})["result"]
        self.assertEqual((result["ok"], result["engine"]), (True, "mock"))
        self.assertEqual(result["text"], "Call me Ishmael. Some years ago, never mind how long.")
        starts = [s["start"] for s in result["segments"]]
        self.assertEqual(starts, sorted(starts))
        self.assertEqual(len(result["segments"]), 10)
        # Same file, same answer.
        again = call(self.port, "transcribe", {"audio_path": str(self.out / "said.wav")})["result"]
        self.assertEqual(again, result)

    def test_a_cloning_request_is_not_reported_as_cloned(self):
        self.synth("Reference.", "ref.wav")
        result = self.synth("Hello.", "mockclone.wav", "Mine", reference_wav=str(self.out / "ref.wav"))["result"]
        self.assertEqual((result["ok"], result["engine"], result["cloned"]), (True, "mock", False))


if __name__ == "__main__":
    unittest.main()
