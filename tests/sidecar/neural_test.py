"""The neural speech adapters (qlm_voice_engine/neural.py) over stand-in packages on the
server's import path: cloning, a package that does not import, and Kokoro's stock voices."""

from __future__ import annotations

import array
import textwrap
import time
import unittest
import wave
from pathlib import Path

from server_fixture import HAVE_FLITE, ServerCase, call

from qlm_voice_engine import protocol, shared


def stub_package(root: Path, name: str, files: dict[str, str]) -> None:
    for rel, body in files.items():
        path = root / name / rel
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(textwrap.dedent(body))


CHATTERBOX_STUB = {
    "__init__.py": "",
    "tts.py": """
        import math
        class ChatterboxTTS:
            sr = 24000
            calls = []
            @classmethod
            def from_pretrained(cls, device):
                return cls()
            def generate(self, text, audio_prompt_path=None, temperature=None):
                # 0.1 s of tone per word; the reference clip must be readable
                if audio_prompt_path is not None:
                    open(audio_prompt_path, "rb").close()
                n = 2400 * len(text.split())
                return [[0.2 * math.sin(i / 8.0) for i in range(n)]]
    """,
}


KOKORO_STUB = {
    "__init__.py": """
        class KPipeline:
            def __init__(self, lang_code):
                self.lang_code = lang_code
            def __call__(self, text, voice):
                yield ("g", "p", [0.1] * (2400 * len(text.split())))
    """,
}


class StubChatterboxTest(ServerCase):
    """The cloning adapter over a stand-in package on the server's import path."""

    @classmethod
    def prepare(cls, root):
        stub_package(root / "stubs", "chatterbox", CHATTERBOX_STUB)
        cls.env = {"PYTHONPATH": str(root / "stubs")}

    def test_cloning_request_is_cloned_and_says_so(self):
        self.assertIs(call(self.port, "status")["result"]["supports_cloning"], True)
        ref = self.out / "ref.wav"
        shared.write_wav_pcm16(ref, array.array("h", [0] * 16000), 16000)
        result = self.synth("one two three four five", "cloned.wav", "Your voice",
                            reference_wav=str(ref), section_gate=False, temperature=0.7, seed=3)["result"]
        self.assertEqual((result["ok"], result["engine"], result["cloned"]), (True, "chatterbox", True), result)
        self.assertAlmostEqual(result["duration_seconds"], 0.5, delta=0.01)
        with wave.open(str(self.out / "cloned.wav")) as w:
            self.assertEqual(w.getframerate(), 24000)

    def test_a_missing_reference_clip_is_refused(self):
        reply = self.synth("Hello.", "noref.wav", "Gone", reference_wav=str(self.out / "gone.wav"))
        self.assertEqual(reply["error"]["code"], protocol.INVALID_PARAMS)

    def test_stock_voices_use_the_neural_engine_without_claiming_a_clone(self):
        result = self.synth("A stock voice speaks.", "stock.wav", "Narrator Warm")["result"]
        self.assertEqual((result["ok"], result["engine"], result["cloned"]), (True, "chatterbox", False))


class BrokenChatterboxTest(ServerCase):
    """A cloning package that is present but does not import must not be offered."""

    @classmethod
    def prepare(cls, root):
        stub_package(root / "stubs", "chatterbox", {"__init__.py": "raise ImportError('torch is missing')\n"})
        cls.env = {"PYTHONPATH": str(root / "stubs")}

    def test_cloning_is_refused_once_the_import_fails(self):
        deadline = time.monotonic() + 10
        while call(self.port, "status")["result"]["supports_cloning"] and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertIs(call(self.port, "status")["result"]["supports_cloning"], False)
        ref = self.out / "ref.wav"
        shared.write_wav_pcm16(ref, array.array("h", [0] * 1600), 16000)
        reply = self.synth("Hello.", "c.wav", "Mine", reference_wav=str(ref))
        self.assertEqual(reply["error"]["code"], protocol.CLONING_UNAVAILABLE)
        self.assertIn("does not import", self.server.log())


@unittest.skipUnless(HAVE_FLITE, "flite is needed")
class StubKokoroTest(ServerCase):
    """Kokoro speaks the stock voices once the installer's marker says its voices are there."""

    @classmethod
    def prepare(cls, root):
        stub_package(root / "stubs", "kokoro", KOKORO_STUB)
        cls.env = {"PYTHONPATH": str(root / "stubs")}
        (root / "data" / "venv").mkdir(parents=True, exist_ok=True)
        (root / "data" / "venv" / ".qlm-kokoro-ready").write_text("verified=now\n")

    def test_stock_voice_is_spoken_by_kokoro(self):
        result = self.synth("Four words right here.", "k.wav", "Character Deep")["result"]
        self.assertEqual((result["ok"], result["engine"], result["cloned"]), (True, "kokoro", False))
        self.assertAlmostEqual(result["duration_seconds"], 0.4, delta=0.01)


if __name__ == "__main__":
    unittest.main()
