"""The stock voices (qlm_voice_engine/stock_voices.py): flite's four voices, espeak-ng in its
place, long texts spoken in pieces, and takes that differ."""

from __future__ import annotations

import hashlib
import os
import shutil
import unittest
import wave
from pathlib import Path

from server_fixture import HAVE_ESPEAK, HAVE_FFPROBE, HAVE_FLITE, SENTENCE, ServerCase, call, ffprobe_seconds

from qlm_voice_engine import stock_voices


@unittest.skipUnless(HAVE_FLITE and HAVE_FFPROBE, "flite and ffprobe are needed")
class TakeVariationTest(unittest.TestCase):
    """Keep-best sends seeds 1 to 5 with the temperatures 0.55 to 1.00: every take must be
    read differently, and differently from the unseeded narration it competes with."""

    TAKES = [(1, 0.55), (2, 0.70), (3, 0.80), (4, 0.90), (5, 1.00)]

    def test_every_take_has_its_own_command_line_for_each_stock_tool(self):
        txt, wav = Path("/t/in.txt"), Path("/t/out.wav")
        for build in (stock_voices._flite_argv, stock_voices._espeak_argv):
            for voice in ("narrator neutral", "narrator warm", "character bright", "character deep"):
                with self.subTest(tool=build.__name__, voice=voice):
                    plain = build("tool", voice, txt, wav, None, None)
                    takes = [tuple(build("tool", voice, txt, wav, seed, temp)) for seed, temp in self.TAKES]
                    self.assertEqual(len(set(takes)), len(takes))
                    self.assertNotIn(tuple(plain), takes)

    def test_an_unseeded_request_keeps_the_voice_as_it_is(self):
        self.assertEqual(
            stock_voices._flite_argv("flite", "narrator neutral", Path("a.txt"), Path("a.wav"), None, None),
            ["flite", "-voice", "rms", "-f", "a.txt", "-o", "a.wav"])


class StockVoicesTest(ServerCase):
    """The server as installed here: flite voices."""

    def test_each_stock_voice_speaks_with_its_own_flite_voice(self):
        digests = set()
        for voice in ("Narrator Neutral", "Narrator Warm", "Character Bright", "Character Deep"):
            with self.subTest(voice=voice):
                name = voice.replace(" ", "_") + ".wav"
                result = self.synth(SENTENCE, name, voice)["result"]
                self.assertEqual((result["ok"], result["engine"], result["cloned"]), (True, "flite", False))
                self.assertEqual(result["path"], str(self.out / name))
                self.assertIsInstance(result["message"], str)
                seconds = ffprobe_seconds(self.out / name)
                self.assertAlmostEqual(result["duration_seconds"], seconds, delta=0.05)
                # 13 words: between about 100 and 300 words a minute
                self.assertTrue(2.5 < seconds < 8.0, seconds)
                digests.add(hashlib.sha256((self.out / name).read_bytes()).hexdigest())
        self.assertEqual(len(digests), 4)

    def test_voice_names_match_without_regard_to_case_and_spaces(self):
        a = self.synth("Hello there.", "case_a.wav", "Narrator Warm")["result"]
        b = self.synth("Hello there.", "case_b.wav", "  narrator WARM ")["result"]
        self.assertTrue(a["ok"] and b["ok"])
        self.assertEqual((self.out / "case_a.wav").read_bytes(), (self.out / "case_b.wav").read_bytes())

    def test_long_text_is_spoken_in_pieces_and_joined_into_one_wav(self):
        paragraph = ("Chapter Two\n\nShe walked along the harbour wall while the boats came in, "
                     "counting the gulls that followed them home. ")
        text = paragraph * 60  # about 7,000 characters: several pieces
        self.assertGreater(len(text), 2 * stock_voices.FLITE_PIECE_CHARS)
        result = self.synth(text, "long.wav")["result"]
        self.assertTrue(result["ok"], result)
        path = self.out / "long.wav"
        with wave.open(str(path)) as w:
            self.assertEqual((w.getnchannels(), w.getsampwidth()), (1, 2))
        seconds = ffprobe_seconds(path)
        words = len(text.split())
        self.assertTrue(words * 0.2 < seconds < words * 0.8, (words, seconds))
        self.assertAlmostEqual(result["duration_seconds"], seconds, delta=0.1)
        self.assertEqual(sorted(p.name for p in self.out.glob("long.wav*")), ["long.wav"])

    def test_text_never_reaches_the_tool_as_arguments(self):
        target = self.out / "injected.wav"
        text = f"-o {target} --help $(touch {self.out}/x) `id` ; rm -rf /"
        result = self.synth(text, "args.wav")["result"]
        self.assertTrue(result["ok"], result)
        self.assertFalse(target.exists())
        self.assertFalse((self.out / "x").exists())
        self.assertGreater(ffprobe_seconds(self.out / "args.wav"), 1.0)

    def test_seeded_takes_differ_and_repeat(self):
        a = self.synth(SENTENCE, "seed1.wav", seed=1)["result"]
        b = self.synth(SENTENCE, "seed1b.wav", seed=1)["result"]
        c = self.synth(SENTENCE, "seed2.wav", seed=2, temperature=0.55)["result"]
        self.assertTrue(a["ok"] and b["ok"] and c["ok"])
        self.assertEqual((self.out / "seed1.wav").read_bytes(), (self.out / "seed1b.wav").read_bytes())
        self.assertNotEqual((self.out / "seed1.wav").read_bytes(), (self.out / "seed2.wav").read_bytes())


@unittest.skipUnless(HAVE_ESPEAK, "espeak-ng is needed")
class EspeakFallbackTest(ServerCase):
    """Without flite on the search path, espeak-ng speaks and the reply says so."""

    @classmethod
    def prepare(cls, root):
        tools = root / "tools"
        tools.mkdir()
        os.symlink(shutil.which("espeak-ng"), tools / "espeak-ng")
        cls.env = {"PATH": str(tools)}

    @unittest.skipUnless(HAVE_FFPROBE, "ffprobe is needed")
    def test_espeak_ng_speaks_the_stock_voices(self):
        self.assertEqual(call(self.port, "status")["result"]["engine"], "espeak-ng")
        result = self.synth(SENTENCE, "es.wav", "Character Bright")["result"]
        self.assertEqual((result["ok"], result["engine"], result["cloned"]), (True, "espeak-ng", False))
        self.assertAlmostEqual(ffprobe_seconds(self.out / "es.wav"), result["duration_seconds"], delta=0.05)


if __name__ == "__main__":
    unittest.main()
