"""The model of an expected text (qlm_voice_engine/expected_text.py)."""

from __future__ import annotations

import os
import shutil
import tempfile
import unittest

from server_fixture import HAVE_FLITE

from qlm_voice_engine import expected_text


class ExpectedTextModelTest(unittest.TestCase):
    """The model of an expected text: its words, its runs and its probabilities."""

    def test_words_fold_apostrophes_and_sentences_part_them(self):
        self.assertEqual(
            expected_text.expected_tokens("Mira\u2019s boat sank. \u201cNo!\u201d\nTwenty-one; well\u2026"),
            [["mira's", "boat", "sank"], ["no"], ["twenty", "one"], ["well"]])
        self.assertEqual(expected_text.expected_tokens("  \n. !"), [])

    def test_a_word_the_decoder_lacks_parts_the_run_around_it(self):
        known = {"the", "boat", "sank", "slowly"}.__contains__
        self.assertEqual(
            expected_text.expected_segments([["the", "zorvath", "boat", "sank"], ["slowly"], ["zorvath"]], known),
            [["the"], ["boat", "sank"], ["slowly"]])

    def test_every_history_gives_a_whole_distribution_led_by_the_text(self):
        segments = [["the", "cat", "sat", "on", "the", "mat"], ["the", "cat", "sat"], ["the", "cat", "ran"],
                    ["a", "dog", "sat"]]
        general = {"the": -1.3, "a": -1.6, "dog": -3.5, "house": -3.2, "tree": -3.4}
        arpa = expected_text.expected_language_model(segments, general)
        sections: dict[int, dict[tuple, tuple[float, float | None]]] = {}
        order = 0
        for line in arpa.splitlines():
            if line.endswith("-grams:"):
                order = int(line[1])
                sections[order] = {}
            elif order and line.strip() and not line.startswith("\\"):
                parts = line.split()
                gram = tuple(parts[1:1 + order])
                bo = float(parts[1 + order]) if len(parts) > 1 + order else None
                sections[order][gram] = (float(parts[0]), bo)
        header = dict(line.split(" ", 1)[1].split("=") for line in arpa.splitlines() if line.startswith("ngram "))
        self.assertEqual({int(k): int(v) for k, v in header.items()}, {n: len(g) for n, g in sections.items()})

        def p(word: str, history: tuple) -> float:
            gram = history + (word,)
            if gram in sections.get(len(gram), {}):
                return 10 ** sections[len(gram)][gram][0]
            if not history:
                return 0.0
            bo = sections.get(len(history), {}).get(history, (0.0, None))[1]
            return 10 ** (bo or 0.0) * p(word, history[1:])

        vocabulary = [g[0] for g in sections[1] if g != ("<s>",)]
        self.assertEqual(set(vocabulary), {"the", "cat", "sat", "on", "mat", "ran", "a", "dog", "house", "tree", "</s>"})
        for history in [(), ("<s>",), ("the",), ("the", "cat"), ("<s>", "the"), ("cat", "sat"), ("house",),
                        ("tree", "dog")]:
            total = sum(p(w, history) for w in vocabulary)
            self.assertAlmostEqual(total, 1.0, places=4, msg=history)
        # The text's own next word leads; a general word said instead can still be heard.
        after = {w: p(w, ("the", "cat")) for w in vocabulary}
        self.assertEqual(max(after, key=after.get), "sat")
        self.assertGreater(after["house"], 0.0)
        self.assertGreater(p("house", ()), p("tree", ()))

    def test_flite_phones_are_parted_at_the_pauses_and_mapped_to_the_decoders(self):
        output = "pau t ax b ay ax s pau k w ih l m eh r pau ow k ax f axr pau \n"
        self.assertEqual(expected_text.flite_pronunciations(output, ["tobias", "quillmere", "okafor"]),
                         {"tobias": "T AH B AY AH S", "quillmere": "K W IH L M EH R", "okafor": "OW K AH F ER"})
        self.assertIsNone(expected_text.flite_pronunciations(output, ["tobias", "quillmere"]))
        self.assertEqual(expected_text.flite_pronunciations("pau q x pau m ih r ax pau", ["odd", "mira"]),
                         {"mira": "M IH R AH"})

    @unittest.skipUnless(HAVE_FLITE, "flite is needed")
    def test_words_the_dictionary_lacks_are_pronounced_as_flite_says_them(self):
        found = expected_text.pronounce_with_flite(["okafor", "quillmere", "harwick"], shutil.which("flite"))
        self.assertEqual(set(found), {"okafor", "quillmere", "harwick"})
        self.assertTrue(found["okafor"].startswith("OW K"), found)
        self.assertEqual(expected_text.pronounce_with_flite([], shutil.which("flite")), {})
        self.assertEqual(expected_text.pronounce_with_flite(["okafor"], None), {})

    @unittest.skipUnless(os.path.isfile("/usr/share/pocketsphinx/model/en-us/en-us.lm.bin"),
                         "the general English model is needed")
    def test_the_general_models_unigrams_are_read_from_its_binary_file(self):
        unigrams = expected_text.read_trie_unigrams("/usr/share/pocketsphinx/model/en-us/en-us.lm.bin")
        self.assertGreater(len(unigrams), 50000)
        self.assertAlmostEqual(sum(10 ** p for p in unigrams.values() if p > -90), 1.0, places=3)
        common = expected_text.commonest_words(unigrams, 100)
        self.assertEqual(len(common), 100)
        self.assertIn("the", list(common)[:3])
        self.assertNotIn("</s>", common)
        with tempfile.NamedTemporaryFile(suffix=".bin") as f:
            f.write(b"not a model")
            f.flush()
            with self.assertRaises(ValueError):
                expected_text.read_trie_unigrams(f.name)


if __name__ == "__main__":
    unittest.main()
