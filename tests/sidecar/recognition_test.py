"""Speech recognition (qlm_voice_engine/recognition.py): transcription through the server,
pieces cut in pauses, and the pool of decoders that hears them at once."""

from __future__ import annotations

import array
import difflib
import json
import re
import subprocess
import tempfile
import threading
import unittest
from pathlib import Path

from server_fixture import HAVE_FLITE, HAVE_POCKETSPHINX, ServerCase, call, exchange

from qlm_voice_engine import expected_text, protocol, recognition


class RecognitionServerTest(ServerCase):
    """The server as installed here: pocketsphinx through /usr/bin/python3, flite narration."""

    @unittest.skipUnless(HAVE_POCKETSPHINX, "python3-pocketsphinx is needed")
    def test_transcribe_gives_the_words_in_order_with_rising_times(self):
        text = "The old lighthouse keeper walked down to the harbour every morning to count the boats."
        synth = self.synth(text, "asr.wav", "Narrator Neutral")["result"]
        self.assertTrue(synth["ok"])
        reply = call(self.port, "transcribe", {"audio_path": str(self.out / "asr.wav")})
        result = reply["result"]
        self.assertEqual((result["ok"], result["engine"]), (True, "pocketsphinx"), result)
        words = [s["word"] for s in result["segments"]]
        self.assertEqual(result["text"], " ".join(words))
        previous_end = 0.0
        for seg in result["segments"]:
            self.assertEqual(set(seg), {"word", "start", "end"})
            self.assertGreaterEqual(seg["start"], previous_end - 1e-9)
            self.assertGreaterEqual(seg["end"], seg["start"])
            previous_end = seg["end"]
        self.assertLessEqual(previous_end, synth["duration_seconds"] + 0.1)
        # Recognition is loose, but most of the sentence must come back, in order.
        expected = re.findall(r"[a-z']+", text.lower())
        self.assertGreaterEqual(len(common_subsequence(expected, words)), len(expected) // 2, words)
        # The first recognised word starts after flite's leading silence, not at zero.
        self.assertGreater(result["segments"][0]["start"], 0.0)

    @unittest.skipUnless(HAVE_POCKETSPHINX, "python3-pocketsphinx is needed")
    def test_a_transcription_asked_for_progress_tells_each_piece_before_its_answer(self):
        text = " ".join(["The old lighthouse keeper walked down to the harbour every morning to count the boats."] * 4)
        self.assertTrue(self.synth(text, "long.wav", "Narrator Neutral")["result"]["ok"])
        request = {"id": 1, "jsonrpc": "2.0", "method": "transcribe",
                   "params": {"audio_path": str(self.out / "long.wav"), "progress": True}}
        *lines, last = exchange(self.port, request).splitlines()
        told = [json.loads(line)["progress"] for line in lines]
        self.assertGreaterEqual(len(told), 2, told)  # more than one piece
        heard = [t["heard_seconds"] for t in told]
        self.assertEqual(heard, sorted(heard))
        self.assertTrue(all(t["total_seconds"] == told[0]["total_seconds"] for t in told))
        self.assertAlmostEqual(heard[-1], told[0]["total_seconds"], places=2)
        self.assertTrue(json.loads(last)["result"]["ok"])
        # Asked without it, or with a value that is no flag, no progress line comes.
        self.assertEqual(len(exchange(self.port, {**request, "params": {"audio_path": str(self.out / "long.wav")}})
                             .splitlines()), 1)
        refused = json.loads(exchange(self.port, {**request, "params": {**request["params"], "progress": "yes"}}))
        self.assertEqual(refused["error"]["code"], protocol.INVALID_PARAMS)

    @unittest.skipUnless(HAVE_POCKETSPHINX, "python3-pocketsphinx is needed")
    def test_audio_without_speech_is_answered_as_no_speech(self):
        # The decoder names its likeliest words whatever it hears (it once heard "dog" in
        # plain digital silence): none of these may come back as a transcript.
        cases = {
            "silence": ["-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", "10"],
            "hiss": ["-f", "lavfi", "-i", "anoisesrc=color=white:amplitude=0.1:sample_rate=16000", "-t", "5"],
            "room_tone": ["-f", "lavfi", "-i", "anoisesrc=color=pink:amplitude=0.0005:sample_rate=44100",
                          "-t", "6"],
            "cough": ["-f", "lavfi", "-i", "anoisesrc=color=brown:amplitude=0.8:sample_rate=16000",
                      "-af", "afade=t=out:st=0.05:d=0.25,apad=pad_dur=1", "-t", "1.5"],
        }
        for name, source in cases.items():
            with self.subTest(name):
                wav = self.out / f"{name}.wav"
                subprocess.run(["ffmpeg", "-v", "error", "-y", *source, "-c:a", "pcm_s16le", str(wav)], check=True)
                result = call(self.port, "transcribe", {"audio_path": str(wav)})["result"]
                self.assertEqual((result["ok"], result["message"], result["segments"]),
                                 (False, "no speech was recognised in the audio", []), result)

    @unittest.skipUnless(HAVE_POCKETSPHINX, "python3-pocketsphinx is needed")
    def test_silence_after_speech_adds_no_words(self):
        text = "The old lighthouse keeper walked down to the harbour every morning."
        self.assertTrue(self.synth(text, "said.wav", "Narrator Neutral")["result"]["ok"])
        padded = self.out / "said_then_silence.wav"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(self.out / "said.wav"), "-af", "apad=pad_dur=10",
                        str(padded)], check=True)
        said = call(self.port, "transcribe", {"audio_path": str(self.out / "said.wav")})["result"]
        padded_result = call(self.port, "transcribe", {"audio_path": str(padded)})["result"]
        self.assertTrue(said["ok"], said)
        self.assertEqual(padded_result["text"], said["text"])


def common_subsequence(a: list, b: list) -> list:
    table = [[0] * (len(b) + 1) for _ in range(len(a) + 1)]
    for i in range(len(a) - 1, -1, -1):
        for j in range(len(b) - 1, -1, -1):
            table[i][j] = table[i + 1][j + 1] + 1 if a[i] == b[j] else max(table[i + 1][j], table[i][j + 1])
    out, i, j = [], 0, 0
    while i < len(a) and j < len(b):
        if a[i] == b[j]:
            out.append(a[i])
            i, j = i + 1, j + 1
        elif table[i + 1][j] >= table[i][j + 1]:
            i += 1
        else:
            j += 1
    return out


class RecognitionPiecesTest(unittest.TestCase):
    """Long audio is cut into pieces of at most ASR_PIECE_SECONDS, in pauses, covering every
    sample."""

    def test_pieces_are_bounded_contiguous_and_cut_in_silence(self):
        rate = 16000
        loud = array.array("h", [8000, -8000] * (rate // 2))  # one second of loud sound
        quiet = array.array("h", [0] * (rate // 2))  # half a second of silence
        samples = array.array("h")
        pauses = []
        for second in range(150):
            samples.extend(loud)
            if second % 7 == 6:
                pauses.append((len(samples), len(samples) + len(quiet)))
                samples.extend(quiet)
        pieces = recognition.asr_pieces(samples, rate)
        self.assertEqual(pieces[0][0], 0)
        self.assertEqual(pieces[-1][1], len(samples))
        for (_, end), (start, _) in zip(pieces, pieces[1:]):
            self.assertEqual(end, start)
            self.assertTrue(any(a <= end <= b for a, b in pauses), end / rate)
        for start, end in pieces:
            self.assertLessEqual(end - start, recognition.ASR_PIECE_SECONDS * rate)
        # Pauses come every 7.5 s, so every pause ends a piece.
        self.assertEqual(len(pieces), len(pauses) + 1)

    def test_short_and_empty_audio_make_one_or_no_piece(self):
        self.assertEqual(recognition.asr_pieces(array.array("h", [0] * 100), 16000), [(0, 100)])
        self.assertEqual(recognition.asr_pieces(array.array("h"), 16000), [])


@unittest.skipUnless(HAVE_POCKETSPHINX and HAVE_FLITE, "python3-pocketsphinx and flite are needed")
class RecognitionPoolTest(unittest.TestCase):
    """The pieces of one recording are heard at once, each by a decoder of its own."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="qlm-asr-pool-test-")
        folder = Path(cls.tmp.name)
        cls.text = " ".join([
            "The harbour town woke slowly on the first cold morning of the year.",
            "Fishing boats rocked against the old stone wall while gulls circled over the market.",
            "Martha opened the bakery at six, as she had done for forty years.",
            "The smell of warm bread drifted down the narrow street toward the water.",
            "A young teacher walked past with a bundle of books under her arm."] * 2)
        cls.other = ("The committee met again on Tuesday to discuss the budget for the new swimming pool. "
                     "Several members argued that the money would be better spent on repairing the roads.")
        cls.wav = cls.speak(folder, "chapter", cls.text)
        cls.other_wav = cls.speak(folder, "other", cls.other)

    @staticmethod
    def speak(folder: Path, name: str, text: str) -> Path:
        (folder / f"{name}.txt").write_text(text)
        subprocess.run(["flite", "-f", str(folder / f"{name}.txt"), "-o", str(folder / f"{name}.wav")], check=True)
        wav = folder / f"{name}16k.wav"
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", str(folder / f"{name}.wav"), "-ar", "16000", "-ac", "1",
                        "-c:a", "pcm_s16le", str(wav)], check=True)
        return wav

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def test_words_and_times_are_those_of_one_decoder_whatever_the_number_at_once(self):
        pieces = recognition.asr_pieces(recognition.read_wav16k(str(self.wav)), recognition.ASR_RATE)
        self.assertGreaterEqual(len(pieces), 3)
        heard = {}
        for workers in (1, 4):
            recognizer = recognition.Recognizer(recognition.DEBIAN_PYTHON, workers)
            heard[workers] = recognizer.words(self.wav)
            # Heard again by the same, already loaded decoders: the same words.
            self.assertEqual(recognizer.words(self.wav), heard[workers], workers)
        self.assertGreater(len(heard[1]), 20)
        self.assertEqual(heard[4], heard[1])

    def test_pieces_are_told_as_they_finish_not_in_their_order(self):
        # A long piece first and short ones after it: heard at once, the short ones finish first.
        rate = recognition.ASR_RATE
        pieces = [(0, 10 * rate), (10 * rate, 10 * rate + rate // 4), (10 * rate + rate // 4, 10 * rate + rate // 2)]
        pool = recognition.Recognizer(recognition.DEBIAN_PYTHON, 3).pool()
        told: list[int] = []
        heard, _ = pool.decode(self.wav, pieces, told.append)
        self.assertEqual(sorted(told), [0, 1, 2])
        self.assertNotEqual(told[0], 0, "the long piece was told first")
        self.assertEqual(heard, pool.decode(self.wav, pieces)[0])
        # Through the recognizer: the seconds heard rise to the whole length, once per piece.
        seconds: list[tuple[float, float]] = []
        recognizer = recognition.Recognizer(recognition.DEBIAN_PYTHON, 3)
        recognizer.words(self.wav, lambda done, total: seconds.append((done, total)))
        total = recognition.asr_pieces(recognition.read_wav16k(str(self.wav)), rate)[-1][1] / rate
        self.assertEqual(len(seconds), len(recognition.asr_pieces(recognition.read_wav16k(str(self.wav)), rate)))
        self.assertEqual([d for d, _ in seconds], sorted(d for d, _ in seconds))
        self.assertAlmostEqual(seconds[-1][0], total, places=2)
        self.assertTrue(all(abs(t - total) < 0.01 for _, t in seconds))

    def test_a_recognizer_that_stops_fails_its_requests_and_is_started_again(self):
        recognizer = recognition.Recognizer(recognition.DEBIAN_PYTHON, 1)
        pool = recognizer.pool()
        helper = pool.start()
        pieces = recognition.asr_pieces(recognition.read_wav16k(str(self.wav)), recognition.ASR_RATE)
        killer = threading.Timer(0.5, helper.kill)  # while the first of several pieces is heard
        killer.start()
        with self.assertRaisesRegex(RuntimeError, "pocketsphinx failed: the recognizer stopped"):
            pool.decode(self.wav, pieces)
        killer.join()
        self.assertGreater(len(recognizer.words(self.wav)), 20)

    def test_told_what_to_expect_it_hears_the_text_and_still_hears_other_words(self):
        recognizer = recognition.Recognizer(recognition.DEBIAN_PYTHON, 4)
        general = [w["word"] for w in recognizer.words(self.wav)]
        expecting = [w["word"] for w in recognizer.words(self.wav, expected=self.text)]
        said = words_of(self.text)
        self.assertLess(word_error_rate(said, expecting), 0.05, " ".join(expecting))
        self.assertLessEqual(word_error_rate(said, expecting), word_error_rate(said, general))
        # Other words than those expected are heard as they were said, not as the text: most
        # of them (17 to 22 of 29 seen here, by machine and voice).
        other = [w["word"] for w in recognizer.words(self.other_wav, expected=self.text)]
        other_said = words_of(self.other)
        in_order = difflib.SequenceMatcher(a=other_said, b=other, autojunk=False).get_matching_blocks()
        self.assertGreater(sum(block.size for block in in_order), 0.5 * len(other_said), " ".join(other))
        # The general model hears as it did before any model was made.
        self.assertEqual([w["word"] for w in recognizer.words(self.wav)], general)

    def test_pieces_joined_keep_each_word_after_the_one_before(self):
        pieces = [(0, 16000), (16000, 48000)]
        heard = [[{"word": "one", "from": 10, "to": 105}], [{"word": "two", "from": 2, "to": 40}]]
        self.assertEqual(recognition.join_piece_words(pieces, heard, 100.0),
                         [{"word": "one", "start": 0.1, "end": 1.05}, {"word": "two", "start": 1.05, "end": 1.4}])


def words_of(text: str) -> list[str]:
    return [w for s in expected_text.expected_tokens(text) for w in s]


def word_error_rate(reference: list[str], heard: list[str]) -> float:
    previous = list(range(len(heard) + 1))
    for i, word in enumerate(reference, 1):
        current = [i] + [0] * len(heard)
        for j, other in enumerate(heard, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (word != other))
        previous = current
    return previous[-1] / max(1, len(reference))


if __name__ == "__main__":
    unittest.main()
