"""The voice-engine server, started as the program starts it and spoken to over loopback."""

from __future__ import annotations

import array
import difflib
import hashlib
import hmac
import json
import os
import re
import secrets
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import unittest
import wave
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SERVER = ROOT / "sidecar" / "chatterbox_server.py"
sys.path.insert(0, str(SERVER.parent))
import chatterbox_server as server  # noqa: E402

HAVE_FLITE = shutil.which("flite") is not None
HAVE_ESPEAK = shutil.which("espeak-ng") is not None
HAVE_FFPROBE = shutil.which("ffprobe") is not None
HAVE_POCKETSPHINX = subprocess.run(
    ["/usr/bin/python3", "-c", "import pocketsphinx"], capture_output=True).returncode == 0 \
    if os.path.isfile("/usr/bin/python3") else False


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


SECRET = secrets.token_hex(32)


def read_line(s: socket.socket) -> bytes:
    data = b""
    while not data.endswith(b"\n"):
        chunk = s.recv(1)
        if not chunk:
            break
        data += chunk
    return data


def open_session(port: int, timeout: float, secret: str = SECRET) -> tuple[socket.socket, str]:
    """Connects and makes the program's side of the handshake: checks the server's proof
    and gives the connection with the "auth" its proof line must carry."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    nonce = secrets.token_hex(16)
    s.sendall(json.dumps({"nonce": nonce}).encode() + b"\n")
    hello = json.loads(read_line(s))
    if not hmac.compare_digest(hello["proof"], server.engine_proof(secret, nonce)):
        s.close()
        raise AssertionError("the server did not prove the secret")
    return s, server.studio_auth(secret, hello["nonce"])


def read_to_close(s: socket.socket) -> str:
    chunks = []
    while True:
        data = s.recv(65536)
        if not data:
            break
        chunks.append(data)
    return b"".join(chunks).decode("utf-8")


def proof_line(auth: str) -> bytes:
    return (json.dumps({"auth": auth}) + "\n").encode()


def exchange(port: int, request: dict | bytes, timeout: float = 120.0, secret: str = SECRET) -> str:
    """After the handshake sends the request (a dict after the proof line; bytes go as they
    are, without it) and reads until the server closes the connection."""
    s, auth = open_session(port, timeout, secret)
    with s:
        if isinstance(request, dict):
            s.sendall(proof_line(auth) + (json.dumps(request) + "\n").encode())
        else:
            s.sendall(request)
        return read_to_close(s)


def proven_exchange(port: int, line: bytes, timeout: float = 120.0) -> str:
    """After the handshake and the proof line sends the bytes as they are."""
    s, auth = open_session(port, timeout)
    with s:
        s.sendall(proof_line(auth) + line)
        return read_to_close(s)


def exchange_without_handshake(port: int, line: bytes, timeout: float = 10.0) -> str:
    """A client that does not know the secret: sends the bytes straight away."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(line)
        return read_to_close(s)


def call(port: int, method: str, params: dict | None = None) -> dict:
    request = {"id": 1, "jsonrpc": "2.0", "method": method, "params": params or {}}
    return json.loads(exchange(port, request))


def ffprobe_seconds(path: Path) -> float:
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration",
                          "-of", "default=nw=1:nk=1", str(path)], capture_output=True, text=True, check=True)
    return float(out.stdout.strip())


def engine_interpreter(folder: Path) -> list[str]:
    """An interpreter like the engine's own, which cannot see the distribution's packages
    (so recognition goes through the /usr/bin/python3 helper): a virtual environment, or
    this interpreter without its site packages when no environment can be made."""
    result = subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", str(folder)],
                            capture_output=True)
    python = folder / "bin" / "python"
    if result.returncode == 0 and python.exists():
        return [str(python)]
    return [sys.executable, "-S"]


class Server:
    """One server process with its own data folder, as the program lays it out."""

    def __init__(self, root: Path, python: list[str], env: dict | None = None, parent_pid: int | None = None):
        self.root = root
        self.models = root / "data" / "models"
        self.models.mkdir(parents=True, exist_ok=True)
        self.log_path = root / "data" / "logs" / "voice-engine.log"
        self.log_path.parent.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        full_env = dict(os.environ)
        full_env.pop("QLM_TTS_ENGINE", None)
        full_env.update({"QLM_FFMPEG": shutil.which("ffmpeg") or "ffmpeg", "TQDM_DISABLE": "1",
                         "QLM_MEM_BUDGET_GB": "8", server.SECRET_VARIABLE: SECRET,
                         # The server's temporary folder is this test's own, so the checkout
                         # stands outside its folders wherever it was cloned (even under /tmp).
                         "TMPDIR": str(root)})
        full_env.update(env or {})
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(
                [*python, str(SERVER), "--port", str(self.port), "--models-dir", str(self.models),
                 "--parent-pid", str(parent_pid or os.getpid())],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log, env=full_env)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"server exited: {self.log()}")
            try:
                if '"ok":true' in exchange(self.port, {"id": 1, "method": "ping"}, 0.5):
                    return
            except (OSError, ValueError):
                time.sleep(0.05)
        self.stop()
        raise RuntimeError(f"server did not answer: {self.log()}")

    def log(self) -> str:
        return self.log_path.read_text(errors="replace")

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class ServerCase(unittest.TestCase):
    """Starts one server per test class; `env` and `prepare` set it up."""

    env: dict = {}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="qlm-sidecar-test-")
        cls.root = Path(cls.tmp.name)
        python = engine_interpreter(cls.root / "data" / "venv")
        cls.prepare(cls.root)
        cls.server = Server(cls.root, python, cls.env)
        cls.port = cls.server.port
        cls.out = cls.root / "out"
        cls.out.mkdir()

    @classmethod
    def prepare(cls, root: Path) -> None:
        """Hook for a class to lay out files before the server starts."""

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.tmp.cleanup()

    def synth(self, text: str, name: str, voice: str = "Narrator Neutral", **extra) -> dict:
        params = {"text": text, "voice_name": voice, "reference_wav": None, "model": "nano",
                  "output_path": str(self.out / name)}
        params.update(extra)
        return call(self.port, "synthesize", params)


SENTENCE = "The quick brown fox jumps over the lazy dog near the river bank."


@unittest.skipUnless(HAVE_FLITE and HAVE_FFPROBE, "flite and ffprobe are needed")
class TakeVariationTest(unittest.TestCase):
    """Keep-best sends seeds 1 to 5 with the temperatures 0.55 to 1.00: every take must be
    read differently, and differently from the unseeded narration it competes with."""

    TAKES = [(1, 0.55), (2, 0.70), (3, 0.80), (4, 0.90), (5, 1.00)]

    def test_every_take_has_its_own_command_line_for_each_stock_tool(self):
        txt, wav = Path("/t/in.txt"), Path("/t/out.wav")
        for build in (server._flite_argv, server._espeak_argv):
            for voice in ("narrator neutral", "narrator warm", "character bright", "character deep"):
                with self.subTest(tool=build.__name__, voice=voice):
                    plain = build("tool", voice, txt, wav, None, None)
                    takes = [tuple(build("tool", voice, txt, wav, seed, temp)) for seed, temp in self.TAKES]
                    self.assertEqual(len(set(takes)), len(takes))
                    self.assertNotIn(tuple(plain), takes)

    def test_an_unseeded_request_keeps_the_voice_as_it_is(self):
        self.assertEqual(server._flite_argv("flite", "narrator neutral", Path("a.txt"), Path("a.wav"), None, None),
                         ["flite", "-voice", "rms", "-f", "a.txt", "-o", "a.wav"])


class FliteServerTest(ServerCase):
    """The server as installed here: flite voices, pocketsphinx through /usr/bin/python3."""

    def test_ping_answers_the_programs_health_check_line(self):
        reply = exchange(self.port, {"id": 1, "method": "ping"})
        self.assertIn('"ok":true', reply)
        self.assertIn('"result"', reply)

    def test_status_reports_the_stock_engine_without_cloning(self):
        reply = call(self.port, "status")
        result = reply["result"]
        self.assertEqual(result["ok"], True)
        self.assertEqual(result["engine"], "flite")
        self.assertIs(result["supports_cloning"], False)
        self.assertIsInstance(result["device"], str)
        self.assertEqual(result["models_dir"], str(self.server.models))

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
        self.assertGreater(len(text), 2 * server.FLITE_PIECE_CHARS)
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

    def test_blank_text_is_answered_not_ok(self):
        result = self.synth(" \n\t ", "blank.wav")["result"]
        self.assertEqual((result["ok"], result["message"]), (False, "nothing to narrate"))
        self.assertFalse((self.out / "blank.wav").exists())

    def test_cloning_request_is_refused_when_no_cloning_engine_imports(self):
        self.synth("Reference clip.", "reference.wav")
        reply = self.synth(SENTENCE, "clone.wav", "My Voice", reference_wav=str(self.out / "reference.wav"))
        self.assertNotIn("result", reply)
        self.assertEqual(reply["error"]["code"], server.CLONING_UNAVAILABLE)
        self.assertIn("cloning is not available", reply["error"]["message"])
        self.assertFalse((self.out / "clone.wav").exists())

    def test_output_path_must_be_an_absolute_wav_path_inside_the_studios_folders(self):
        (self.out / "link").symlink_to(ROOT)  # a folder outside, reached through a link
        outside = [str(ROOT / "never.wav"), str(self.out / "link" / "never.wav"), str(self.out / ".." / ".." / ".." /
                                                                                       "never.wav")]
        for path in ("relative/out.wav", str(self.out / "notes.txt"), str(self.out / "x.wav\u0000.sh"), "", *outside):
            with self.subTest(path=path):
                reply = call(self.port, "synthesize", {"text": "Hello.", "voice_name": "Narrator Warm",
                                                       "reference_wav": None, "model": "nano", "output_path": path})
                self.assertEqual(reply["error"]["code"], server.INVALID_PARAMS)
        self.assertFalse((self.out / "notes.txt").exists())
        self.assertFalse((ROOT / "never.wav").exists())

    def test_files_outside_the_studios_folders_are_never_read(self):
        outside = ROOT / "sidecar" / "chatterbox_server.py"
        reply = call(self.port, "transcribe", {"audio_path": str(outside)})
        self.assertEqual(reply["error"]["code"], server.INVALID_PARAMS)
        self.assertIn("outside the studio's data and temporary folders", reply["error"]["message"])
        reply = self.synth(SENTENCE, "clone-outside.wav", "My Voice", reference_wav=str(outside))
        self.assertEqual(reply["error"]["code"], server.INVALID_PARAMS)
        self.assertFalse((self.out / "clone-outside.wav").exists())

    def test_a_client_without_the_secret_gets_nothing_and_nothing_is_written(self):
        target = self.out / "stranger.wav"
        request = {"id": 1, "jsonrpc": "2.0", "method": "synthesize",
                   "params": {"text": "Hello.", "voice_name": "Narrator Warm", "output_path": str(target)}}
        line = (json.dumps(request) + "\n").encode()
        self.assertEqual(exchange_without_handshake(self.port, line), "", "no handshake")
        self.assertEqual(exchange_without_handshake(self.port, b'{"id":1,"method":"ping"}\n'), "")
        self.assertEqual(exchange(self.port, line), "", "handshake, then no proof")
        forged = {**request, "auth": server.studio_auth("another secret", "0" * 32)}
        self.assertEqual(exchange(self.port, (json.dumps(forged) + "\n").encode()), "", "a proof under another secret")
        forged_proof = (json.dumps({"auth": server.studio_auth("another secret", "0" * 32)}) + "\n").encode()
        self.assertEqual(exchange(self.port, forged_proof + line), "", "a proof line under another secret")
        self.assertEqual(exchange(self.port, line.replace(b"synthesize", b"transcribe")), "")
        self.assertFalse(target.exists())
        self.assertIn("refused a request without the program's proof", self.server.log())

    def test_a_client_that_does_not_hold_the_secret_cannot_check_the_servers_proof(self):
        with self.assertRaises(AssertionError):
            exchange(self.port, {"id": 1, "method": "ping"}, secret="a guess")

    def test_seeded_takes_differ_and_repeat(self):
        a = self.synth(SENTENCE, "seed1.wav", seed=1)["result"]
        b = self.synth(SENTENCE, "seed1b.wav", seed=1)["result"]
        c = self.synth(SENTENCE, "seed2.wav", seed=2, temperature=0.55)["result"]
        self.assertTrue(a["ok"] and b["ok"] and c["ok"])
        self.assertEqual((self.out / "seed1.wav").read_bytes(), (self.out / "seed1b.wav").read_bytes())
        self.assertNotEqual((self.out / "seed1.wav").read_bytes(), (self.out / "seed2.wav").read_bytes())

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
        self.assertEqual(refused["error"]["code"], server.INVALID_PARAMS)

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

    def test_malformed_requests_get_json_rpc_errors(self):
        cases = [
            ({"id": 1}, server.INVALID_REQUEST, 1),
            ({"id": 1, "method": 7}, server.INVALID_REQUEST, 1),
            ({"id": {"x": 1}, "method": "ping"}, server.INVALID_REQUEST, None),
            ({"id": 5, "jsonrpc": "1.0", "method": "ping"}, server.INVALID_REQUEST, 5),
            ({"id": "a", "jsonrpc": "2.0", "method": "speak", "params": {}}, server.METHOD_NOT_FOUND, "a"),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize", "params": ["hi"]}, server.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize", "params": {"output_path": "/tmp/a.wav"}},
             server.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize", "params": {"text": 5, "output_path": "/tmp/a.wav"}},
             server.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize",
              "params": {"text": "a", "output_path": "/tmp/a.wav", "seed": True}}, server.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize",
              "params": {"text": "a", "output_path": "/tmp/a.wav", "seed": -1}}, server.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "transcribe", "params": {}}, server.INVALID_PARAMS, 1),
        ]
        for request, code, req_id in cases:
            with self.subTest(request=request):
                reply = json.loads(exchange(self.port, request))
                self.assertEqual(reply["jsonrpc"], "2.0")
                self.assertNotIn("result", reply)
                self.assertEqual(reply["error"]["code"], code)
                self.assertIsInstance(reply["error"]["message"], str)
                self.assertEqual(reply["id"], req_id)

    def test_proven_lines_that_are_not_requests_get_json_rpc_errors(self):
        deep = 100000
        cases = [
            (b"this is not json", server.PARSE_ERROR),
            (b"\xff\xfe{}", server.PARSE_ERROR),
            (b"[]", server.INVALID_REQUEST),
            (b'[{"id":1,"method":"ping"}]', server.INVALID_REQUEST),
            (b"42", server.INVALID_REQUEST),
            (b"[" * deep + b"]" * deep, server.INVALID_REQUEST),
            (b'{"id":1,"method":"ping","params":{"a":' + b"[" * deep + b"]" * deep + b"}}", server.INVALID_REQUEST),
            (b'{"id":1,"method":"ping","params":{"a":' + b"{\"b\":" * deep + b"1" + b"}" * deep + b"}}",
             server.INVALID_REQUEST),
        ]
        for line, code in cases:
            with self.subTest(line=line[:40]):
                reply = json.loads(proven_exchange(self.port, line + b"\n"))
                self.assertEqual((reply["error"]["code"], reply["id"]), (code, None), reply)
        # Brackets inside strings are text, and nesting up to the bound is parsed.
        text = "[" * deep
        nested = {"a": 1}
        for _ in range(server.MAX_JSON_DEPTH - 3):  # with the request and its params: the bound exactly
            nested = [nested]
        ok = json.loads(exchange(self.port, {"id": 1, "method": "ping", "params": {"t": text, "n": nested}}))
        self.assertEqual(ok["result"], {"ok": True})
        self.assertNotIn("RecursionError", self.server.log())
        self.assertNotIn("Traceback", self.server.log())

    def test_lines_that_cannot_carry_the_proof_are_closed_without_a_word(self):
        for line in (b"this is not json\n", b"\xff\xfe{}\n", b'{"id":1,"method":"ping"\n', b"[]\n",
                     b'[{"id":1,"method":"ping"}]\n', b"42\n"):
            with self.subTest(line=line):
                self.assertEqual(exchange(self.port, line), "")

    def test_a_notification_gets_no_reply_and_an_empty_line_is_closed(self):
        self.assertEqual(exchange(self.port, {"jsonrpc": "2.0", "method": "ping"}), "")
        self.assertEqual(exchange(self.port, b"\n"), "")
        self.assertIn('"ok":true', exchange(self.port, {"id": 1, "method": "ping"}))

    def test_a_request_split_over_packets_is_read_whole(self):
        s, auth = open_session(self.port, 10)
        with s:
            line = proof_line(auth) + json.dumps({"id": 1, "method": "ping"}).encode() + b"\n"
            for part in (line[:10], line[10:40], line[40:90], line[90:]):
                s.sendall(part)
                time.sleep(0.05)
            reply = read_to_close(s)
        self.assertIn('"ok":true', reply)

    def test_ping_answers_while_a_synthesis_runs(self):
        import threading
        long_text = "The tide came in slowly over the wide grey sand. " * 100
        done = {}
        worker = threading.Thread(target=lambda: done.update(self.synth(long_text, "busy.wav")))
        worker.start()
        try:
            time.sleep(0.2)
            self.assertIn('"ok":true', exchange(self.port, {"id": 1, "method": "ping"}, 0.5))
        finally:
            worker.join()
        self.assertTrue(done["result"]["ok"])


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
        server.write_wav_pcm16(ref, array.array("h", [0] * 16000), 16000)
        result = self.synth("one two three four five", "cloned.wav", "Your voice",
                            reference_wav=str(ref), section_gate=False, temperature=0.7, seed=3)["result"]
        self.assertEqual((result["ok"], result["engine"], result["cloned"]), (True, "chatterbox", True), result)
        self.assertAlmostEqual(result["duration_seconds"], 0.5, delta=0.01)
        with wave.open(str(self.out / "cloned.wav")) as w:
            self.assertEqual(w.getframerate(), 24000)

    def test_a_missing_reference_clip_is_refused(self):
        reply = self.synth("Hello.", "noref.wav", "Gone", reference_wav=str(self.out / "gone.wav"))
        self.assertEqual(reply["error"]["code"], server.INVALID_PARAMS)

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
        server.write_wav_pcm16(ref, array.array("h", [0] * 1600), 16000)
        reply = self.synth("Hello.", "c.wav", "Mine", reference_wav=str(ref))
        self.assertEqual(reply["error"]["code"], server.CLONING_UNAVAILABLE)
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


def proc_status(pid: int, field: str) -> int:
    """A number of /proc/PID/status ("VmHWM" in kB, "Threads")."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1])
    raise KeyError(field)


class UnprovenPeerTest(ServerCase):
    """Local programs without the secret: what they cost the server, and that the program is
    served meanwhile."""

    def test_unproven_connections_sending_huge_lines_cost_little_and_the_program_is_served(self):
        line = b"x" * (60 << 20) + b"\n"
        answered = []

        def stranger(handshake_first: bool) -> None:
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
                    if handshake_first:  # the handshake needs no secret; the proof line does
                        s.sendall(json.dumps({"nonce": secrets.token_hex(16)}).encode() + b"\n")
                        read_line(s)
                    s.sendall(line)
                    read_to_close(s)
            except OSError:
                pass  # the server closed on us: all it owes a stranger

        strangers = [threading.Thread(target=stranger, args=(i % 2 == 0,)) for i in range(8)]
        for t in strangers:
            t.start()
        while any(t.is_alive() for t in strangers):
            answered.append('"ok":true' in exchange(self.port, {"id": 1, "method": "ping"}, 5.0))
        for t in strangers:
            t.join()
        answered.append('"ok":true' in exchange(self.port, {"id": 1, "method": "ping"}, 5.0))
        self.assertTrue(all(answered), answered)
        peak_mb = proc_status(self.server.proc.pid, "VmHWM") / 1024
        print(f"[ server's peak resident memory after 8 x 60 MB unproven lines: {peak_mb:.1f} MB ]")
        self.assertLess(peak_mb, 100)

    def test_connections_beyond_the_bound_are_closed_at_once_and_the_rest_freed_on_close(self):
        extra = 8
        idle = [socket.create_connection(("127.0.0.1", self.port), timeout=5)
                for _ in range(server.MAX_CONNECTIONS + extra)]
        try:
            closed = set()
            deadline = time.monotonic() + 3
            while len(closed) < extra and time.monotonic() < deadline:

                readable, _, _ = select.select([s for s in idle if s not in closed], [], [], 0.2)
                for s in readable:
                    if s.recv(1) == b"":
                        closed.add(s)
            self.assertEqual(len(closed), extra)
            self.assertEqual(closed, set(idle[-extra:]), "the first connections keep their places")
        finally:
            for s in idle:
                s.close()
        # Each place comes back when its peer goes: the program is served at once.
        deadline = time.monotonic() + 10
        while True:
            try:
                if '"ok":true' in exchange(self.port, {"id": 1, "method": "ping"}, 2.0):
                    break
            except (OSError, ValueError):
                pass
            self.assertLess(time.monotonic(), deadline, "no place came back")
            time.sleep(0.05)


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
        env.pop(server.SECRET_VARIABLE, None)
        port = free_port()
        done = subprocess.run([sys.executable, str(SERVER), "--port", str(port)], env=env, capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertIn("not serving", done.stderr)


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
        pieces = server.asr_pieces(samples, rate)
        self.assertEqual(pieces[0][0], 0)
        self.assertEqual(pieces[-1][1], len(samples))
        for (_, end), (start, _) in zip(pieces, pieces[1:]):
            self.assertEqual(end, start)
            self.assertTrue(any(a <= end <= b for a, b in pauses), end / rate)
        for start, end in pieces:
            self.assertLessEqual(end - start, server.ASR_PIECE_SECONDS * rate)
        # Pauses come every 7.5 s, so every pause ends a piece.
        self.assertEqual(len(pieces), len(pauses) + 1)

    def test_short_and_empty_audio_make_one_or_no_piece(self):
        self.assertEqual(server.asr_pieces(array.array("h", [0] * 100), 16000), [(0, 100)])
        self.assertEqual(server.asr_pieces(array.array("h"), 16000), [])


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
        pieces = server.asr_pieces(server.read_wav16k(str(self.wav)), server.ASR_RATE)
        self.assertGreaterEqual(len(pieces), 3)
        heard = {}
        for workers in (1, 4):
            recognizer = server.Recognizer(server.DEBIAN_PYTHON, workers)
            heard[workers] = recognizer.words(self.wav)
            # Heard again by the same, already loaded decoders: the same words.
            self.assertEqual(recognizer.words(self.wav), heard[workers], workers)
        self.assertGreater(len(heard[1]), 20)
        self.assertEqual(heard[4], heard[1])

    def test_pieces_are_told_as_they_finish_not_in_their_order(self):
        # A long piece first and short ones after it: heard at once, the short ones finish first.
        rate = server.ASR_RATE
        pieces = [(0, 10 * rate), (10 * rate, 10 * rate + rate // 4), (10 * rate + rate // 4, 10 * rate + rate // 2)]
        pool = server.Recognizer(server.DEBIAN_PYTHON, 3).pool()
        told: list[int] = []
        heard, _ = pool.decode(self.wav, pieces, told.append)
        self.assertEqual(sorted(told), [0, 1, 2])
        self.assertNotEqual(told[0], 0, "the long piece was told first")
        self.assertEqual(heard, pool.decode(self.wav, pieces)[0])
        # Through the recognizer: the seconds heard rise to the whole length, once per piece.
        seconds: list[tuple[float, float]] = []
        recognizer = server.Recognizer(server.DEBIAN_PYTHON, 3)
        recognizer.words(self.wav, lambda done, total: seconds.append((done, total)))
        total = server.asr_pieces(server.read_wav16k(str(self.wav)), rate)[-1][1] / rate
        self.assertEqual(len(seconds), len(server.asr_pieces(server.read_wav16k(str(self.wav)), rate)))
        self.assertEqual([d for d, _ in seconds], sorted(d for d, _ in seconds))
        self.assertAlmostEqual(seconds[-1][0], total, places=2)
        self.assertTrue(all(abs(t - total) < 0.01 for _, t in seconds))

    def test_a_recognizer_that_stops_fails_its_requests_and_is_started_again(self):
        recognizer = server.Recognizer(server.DEBIAN_PYTHON, 1)
        pool = recognizer.pool()
        helper = pool.start()
        pieces = server.asr_pieces(server.read_wav16k(str(self.wav)), server.ASR_RATE)
        killer = threading.Timer(0.5, helper.kill)  # while the first of several pieces is heard
        killer.start()
        with self.assertRaisesRegex(RuntimeError, "pocketsphinx failed: the recognizer stopped"):
            pool.decode(self.wav, pieces)
        killer.join()
        self.assertGreater(len(recognizer.words(self.wav)), 20)

    def test_told_what_to_expect_it_hears_the_text_and_still_hears_other_words(self):
        recognizer = server.Recognizer(server.DEBIAN_PYTHON, 4)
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
        self.assertEqual(server.join_piece_words(pieces, heard, 100.0),
                         [{"word": "one", "start": 0.1, "end": 1.05}, {"word": "two", "start": 1.05, "end": 1.4}])


def words_of(text: str) -> list[str]:
    return [w for s in server.expected_tokens(text) for w in s]


def word_error_rate(reference: list[str], heard: list[str]) -> float:
    previous = list(range(len(heard) + 1))
    for i, word in enumerate(reference, 1):
        current = [i] + [0] * len(heard)
        for j, other in enumerate(heard, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (word != other))
        previous = current
    return previous[-1] / max(1, len(reference))


class ExpectedTextModelTest(unittest.TestCase):
    """The model of an expected text: its words, its runs and its probabilities."""

    def test_words_fold_apostrophes_and_sentences_part_them(self):
        self.assertEqual(server.expected_tokens("Mira\u2019s boat sank. \u201cNo!\u201d\nTwenty-one; well\u2026"),
                         [["mira's", "boat", "sank"], ["no"], ["twenty", "one"], ["well"]])
        self.assertEqual(server.expected_tokens("  \n. !"), [])

    def test_a_word_the_decoder_lacks_parts_the_run_around_it(self):
        known = {"the", "boat", "sank", "slowly"}.__contains__
        self.assertEqual(server.expected_segments([["the", "zorvath", "boat", "sank"], ["slowly"], ["zorvath"]], known),
                         [["the"], ["boat", "sank"], ["slowly"]])

    def test_every_history_gives_a_whole_distribution_led_by_the_text(self):
        segments = [["the", "cat", "sat", "on", "the", "mat"], ["the", "cat", "sat"], ["the", "cat", "ran"],
                    ["a", "dog", "sat"]]
        general = {"the": -1.3, "a": -1.6, "dog": -3.5, "house": -3.2, "tree": -3.4}
        arpa = server.expected_language_model(segments, general)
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
        self.assertEqual(server.flite_pronunciations(output, ["tobias", "quillmere", "okafor"]),
                         {"tobias": "T AH B AY AH S", "quillmere": "K W IH L M EH R", "okafor": "OW K AH F ER"})
        self.assertIsNone(server.flite_pronunciations(output, ["tobias", "quillmere"]))
        self.assertEqual(server.flite_pronunciations("pau q x pau m ih r ax pau", ["odd", "mira"]), {"mira": "M IH R AH"})

    @unittest.skipUnless(HAVE_FLITE, "flite is needed")
    def test_words_the_dictionary_lacks_are_pronounced_as_flite_says_them(self):
        found = server.pronounce_with_flite(["okafor", "quillmere", "harwick"], shutil.which("flite"))
        self.assertEqual(set(found), {"okafor", "quillmere", "harwick"})
        self.assertTrue(found["okafor"].startswith("OW K"), found)
        self.assertEqual(server.pronounce_with_flite([], shutil.which("flite")), {})
        self.assertEqual(server.pronounce_with_flite(["okafor"], None), {})

    @unittest.skipUnless(os.path.isfile("/usr/share/pocketsphinx/model/en-us/en-us.lm.bin"),
                         "the general English model is needed")
    def test_the_general_models_unigrams_are_read_from_its_binary_file(self):
        unigrams = server.read_trie_unigrams("/usr/share/pocketsphinx/model/en-us/en-us.lm.bin")
        self.assertGreater(len(unigrams), 50000)
        self.assertAlmostEqual(sum(10 ** p for p in unigrams.values() if p > -90), 1.0, places=3)
        common = server.commonest_words(unigrams, 100)
        self.assertEqual(len(common), 100)
        self.assertIn("the", list(common)[:3])
        self.assertNotIn("</s>", common)
        with tempfile.NamedTemporaryFile(suffix=".bin") as f:
            f.write(b"not a model")
            f.flush()
            with self.assertRaises(ValueError):
                server.read_trie_unigrams(f.name)


class RecognitionUnavailableTest(unittest.TestCase):
    def test_transcribe_says_recognition_is_unavailable(self):
        with tempfile.TemporaryDirectory() as tmp:
            audio = Path(tmp) / "a.wav"
            server.write_wav_pcm16(audio, array.array("h", [0] * 1600), 16000)
            engine = server.Engine(server.Settings())
            engine._recognizer = server.Recognizer("")
            result = engine.transcribe({"audio_path": str(audio)})
        self.assertEqual((result["ok"], result["engine"]), (False, "none"))
        self.assertIn("Speech recognition is not available", result["message"])


class SpeechPiecesTest(unittest.TestCase):
    def test_pieces_respect_the_limit_and_keep_every_word(self):
        text = ("Short one. " * 30) + "x" * 250 + " tail words here.\n\nHeading without stop\n\nLast."
        pieces = server.split_for_speech(text, 100)
        self.assertTrue(all(0 < len(p) <= 100 for p in pieces))
        self.assertEqual("".join("".join(pieces).split()).replace(".", ""),
                         "".join(text.split()).replace(".", ""))
        self.assertIn("Heading without stop.", " ".join(pieces))


if __name__ == "__main__":
    unittest.main()
