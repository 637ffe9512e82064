"""The engine's methods and start (qlm_voice_engine/engine.py): what status reports, what
synthesis and transcription answer when they cannot do the work, the secret the server needs
before it serves, and its end with the program that started it."""

from __future__ import annotations

import array
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

from server_fixture import HAVE_POCKETSPHINX, SENTENCE, SERVER, Server, ServerCase, call, free_port

from qlm_voice_engine import engine, protocol, recognition, shared


class EngineTest(ServerCase):
    """The server as installed here: flite voices, pocketsphinx through /usr/bin/python3."""

    def test_status_reports_the_stock_engine_without_cloning(self):
        reply = call(self.port, "status")
        result = reply["result"]
        self.assertEqual(result["ok"], True)
        self.assertEqual(result["engine"], "flite")
        self.assertIs(result["supports_cloning"], False)
        self.assertIsInstance(result["device"], str)
        self.assertEqual(result["models_dir"], str(self.server.models))

    def test_blank_text_is_answered_not_ok(self):
        result = self.synth(" \n\t ", "blank.wav")["result"]
        self.assertEqual((result["ok"], result["message"]), (False, "nothing to narrate"))
        self.assertFalse((self.out / "blank.wav").exists())

    def test_cloning_request_is_refused_when_no_cloning_engine_imports(self):
        self.synth("Reference clip.", "reference.wav")
        reply = self.synth(SENTENCE, "clone.wav", "My Voice", reference_wav=str(self.out / "reference.wav"))
        self.assertNotIn("result", reply)
        self.assertEqual(reply["error"]["code"], protocol.CLONING_UNAVAILABLE)
        self.assertIn("cloning is not available", reply["error"]["message"])
        self.assertFalse((self.out / "clone.wav").exists())

    def test_transcribe_of_a_missing_file_is_answered_not_ok(self):
        result = call(self.port, "transcribe", {"audio_path": str(self.out / "missing.wav")})["result"]
        self.assertEqual(result["ok"], False)
        self.assertIn("audio file is missing", result["message"])
        self.assertEqual(result["segments"], [])

    @unittest.skipUnless(HAVE_POCKETSPHINX, "python3-pocketsphinx is needed")
    def test_transcribe_of_a_file_ffmpeg_cannot_read_is_answered_not_ok(self):
        bogus = self.out / "bogus.wav"
        bogus.write_bytes(b"RIFF....WAVEnot really audio")
        result = call(self.port, "transcribe", {"audio_path": str(bogus)})["result"]
        self.assertEqual(result["ok"], False)
        self.assertIn("could not convert", result["message"])


class NoSpeechToolTest(ServerCase):
    @classmethod
    def prepare(cls, root):
        (root / "empty").mkdir()
        cls.env = {"PATH": str(root / "empty")}

    def test_no_engine_is_reported_and_synthesis_is_not_ok(self):
        status = call(self.port, "status")["result"]
        self.assertEqual((status["ok"], status["engine"]), (False, ""))
        result = self.synth("Hello.", "none.wav")["result"]
        self.assertEqual(result["ok"], False)
        self.assertIn("no speech engine", result["message"])


class ParentWatchTest(unittest.TestCase):
    def test_server_stops_when_its_parent_is_gone(self):
        with tempfile.TemporaryDirectory() as tmp:
            parent = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(2)"])
            srv = Server(Path(tmp), [sys.executable], {"QLM_TTS_ENGINE": "mock"}, parent_pid=parent.pid)
            try:
                parent.wait()
                srv.proc.wait(timeout=10)
                self.assertIn("is gone", srv.log())
            finally:
                srv.stop()


class NoSecretTest(unittest.TestCase):
    def test_a_server_started_without_a_secret_serves_nobody(self):
        env = dict(os.environ, QLM_TTS_ENGINE="mock")
        env.pop(protocol.SECRET_VARIABLE, None)
        port = free_port()
        done = subprocess.run([sys.executable, str(SERVER), "--port", str(port)], env=env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("not serving", done.stderr)


class RecognitionUnavailableTest(unittest.TestCase):
    def test_transcribe_says_recognition_is_unavailable(self):
        with tempfile.TemporaryDirectory() as tmp:
            audio = Path(tmp) / "a.wav"
            shared.write_wav_pcm16(audio, array.array("h", [0] * 1600), 16000)
            tested = engine.Engine(engine.Settings())
            tested._recognizer = recognition.Recognizer("")
            result = tested.transcribe({"audio_path": str(audio)})
        self.assertEqual((result["ok"], result["engine"]), (False, "none"))
        self.assertIn("Speech recognition is not available", result["message"])


if __name__ == "__main__":
    unittest.main()
