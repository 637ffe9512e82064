"""What the engine's modules share (qlm_voice_engine/shared.py): text cut into pieces for speech."""

from __future__ import annotations

import unittest

import server_fixture  # noqa: F401  (puts the engine's package on the import path)

from qlm_voice_engine import shared


class SpeechPiecesTest(unittest.TestCase):
    def test_pieces_respect_the_limit_and_keep_every_word(self):
        text = ("Short one. " * 30) + "x" * 250 + " tail words here.\n\nHeading without stop\n\nLast."
        pieces = shared.split_for_speech(text, 100)
        self.assertTrue(all(0 < len(p) <= 100 for p in pieces))
        self.assertEqual("".join("".join(pieces).split()).replace(".", ""),
                         "".join(text.split()).replace(".", ""))
        self.assertIn("Heading without stop.", " ".join(pieces))


if __name__ == "__main__":
    unittest.main()
