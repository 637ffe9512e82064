#!/usr/bin/env python3
"""Quillmere voice engine: speech synthesis and recognition behind a loopback JSON-RPC port.

The desktop program starts this script as a child process:

    python chatterbox_server.py --port N --models-dir DIR --parent-pid PID

with a secret of that start in the environment (QLM_ENGINE_SECRET), and sends one
JSON-RPC 2.0 request line per TCP connection to 127.0.0.1:N; the server answers one JSON
text and closes the connection. Any local program can reach the port, so each connection
opens with a handshake over the secret (see serve_connection): the server proves it to the
program before the program sends anything, and reads a request only after a short line
that carries the program's proof. Paths in requests are used only inside the program's data folder (the
parent of the models folder) and the temporary folder. Methods: "ping", "status",
"synthesize" and "transcribe". Standard library only, so it runs under any Python 3.10+
(a distribution's /usr/bin/python3 or the engine's virtual environment); neural engines
are used only when their packages import.

Everything is in this one file because the program ships it as a single resource; the
same file doubles as the recognition helper (`--asr-pool`), run as a child process by an
interpreter that can load pocketsphinx (/usr/bin/python3 when the server runs elsewhere).
"""

from __future__ import annotations

import argparse
import array
import hashlib
import hmac
import importlib
import importlib.util
import json
import math
import os
import queue
import re
import secrets
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import wave
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

DEFAULT_PORT = 18765

SECRET_VARIABLE = "QLM_ENGINE_SECRET"

# Limits on what one connection may cost the server. Until a connection has proved the
# program's secret (its first two lines, both short), it is read HANDSHAKE_LINE_BYTES at a
# time and given PROOF_READ_TIMEOUT_S per line: only a proven request may be long.
HANDSHAKE_LINE_BYTES = 1024
PROOF_READ_TIMEOUT_S = 5.0
REQUEST_READ_TIMEOUT_S = 30.0
REPLY_SEND_TIMEOUT_S = 30.0
MAX_REQUEST_BYTES = 64 * 1024 * 1024
# Connections served at once; one more is closed as soon as it is accepted.
MAX_CONNECTIONS = 32
# Arrays and objects inside one another in a line: a deeper line is refused, never parsed.
MAX_JSON_DEPTH = 64

# Child-process ceilings. The program waits up to 8 h for a synthesis and 1 h for a
# transcription; each tool run here works on one bounded piece, so these only catch hangs
# (ASR_WORKER_TIMEOUT_S bounds the wait for one recording's pieces).
TOOL_PIECE_TIMEOUT_S = 900
FFMPEG_TIMEOUT_S = 1800
ASR_WORKER_TIMEOUT_S = 3500

# Pieces of text handed to a speech tool in one run.
FLITE_PIECE_CHARS = 3000
NEURAL_PIECE_CHARS = 300

# The recognizer is fed pieces of at most this length (longer utterances drift, and short
# pieces keep every core busy: the pieces of one recording are heard at once).
ASR_PIECE_SECONDS = 10
# A piece is cut at the quietest moment of its last stretch, so no word is split.
ASR_CUT_SEARCH_SECONDS = 4
ASR_RATE = 16000
# What one decoding child may add to the memory the loaded model already takes.
ASR_WORKER_MEMORY_BYTES = 256 << 20
# The decoder always answers with its likeliest words, even for digital silence or a hiss:
# a piece (or a word) whose loudest 10 ms frame stays under this level holds no speech.
# Narration sits near -20 dBFS and mastered room tone near -66 dBFS.
SPEECH_FLOOR_DBFS = -45.0
# Words whose lattice posterior falls under this are the decoder's guesses, not hearing.
MIN_WORD_POSTERIOR = 0.05
# The model of an expected text: the general model's commonest words mixed in, and their
# share of the unigram probability; the discount of the text's own bigrams and trigrams; how
# many words the dictionary lacks are given pronunciations; how many models the
# recognition helper keeps loaded.
EXPECT_GENERAL_WORDS = 10000
EXPECT_GENERAL_WEIGHT = 0.5
EXPECT_DISCOUNT = 0.5
EXPECT_MAX_PRONOUNCED = 400
EXPECT_MAX_MODELS = 8
DEBIAN_PYTHON = "/usr/bin/python3"

MOCK_SECONDS_PER_WORD = 0.35
MOCK_MIN_SECONDS = 1.0
MOCK_MAX_SECONDS = 120.0
MOCK_SAMPLE_RATE = 22050

# JSON-RPC error codes.
PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
INTERNAL_ERROR = -32603
CLONING_UNAVAILABLE = -32001

CLONING_UNAVAILABLE_MESSAGE = (
    "Voice cloning is not available: no cloning engine is installed in this voice engine, "
    "so the reference clip was not used and nothing was narrated. Install the neural voice "
    "engine from Settings, or pick a stock voice."
)
ASR_UNAVAILABLE_MESSAGE = (
    "Speech recognition is not available in the voice engine: pocketsphinx could not be "
    "loaded (install the packages python3-pocketsphinx and pocketsphinx-en-us)."
)


# ---------------------------------------------------------------------------
# Logging: standard error is the program's voice-engine.log.


def log(message: str) -> None:
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    try:
        sys.stderr.write(f"[{stamp}] voice-engine: {message}\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


# ---------------------------------------------------------------------------
# Errors and parameter checks.


class RpcError(Exception):
    """A request that is answered with a JSON-RPC "error" member."""

    def __init__(self, code: int, message: str, data: Any = None):
        super().__init__(message)
        self.code = code
        self.message = message
        self.data = data

    def to_json(self) -> dict:
        err: dict = {"code": self.code, "message": self.message}
        if self.data is not None:
            err["data"] = self.data
        return err


def _param(params: dict, name: str, kinds: tuple, required: bool, default: Any = None) -> Any:
    if name not in params or params[name] is None:
        if required:
            raise RpcError(INVALID_PARAMS, f"missing parameter: {name}")
        return default
    value = params[name]
    # bool is an int in Python; a flag must not pass as a number or the reverse.
    if isinstance(value, bool) and bool not in kinds:
        raise RpcError(INVALID_PARAMS, f"parameter {name} has the wrong type")
    if not isinstance(value, kinds):
        raise RpcError(INVALID_PARAMS, f"parameter {name} has the wrong type")
    return value


def _checked_path(raw: str, name: str, folders: list[str]) -> Path:
    """An absolute path that, with its links resolved, lies inside one of `folders` (the
    program's data and temporary folders): the server reads and writes nothing else."""
    if not raw or "\x00" in raw:
        raise RpcError(INVALID_PARAMS, f"{name} is empty or invalid")
    path = Path(raw)
    if not path.is_absolute():
        raise RpcError(INVALID_PARAMS, f"{name} must be an absolute path")
    real = os.path.realpath(raw)
    if not any(real == folder or real.startswith(folder.rstrip(os.sep) + os.sep) for folder in folders):
        raise RpcError(INVALID_PARAMS, f"{name} is outside the studio's data and temporary folders")
    return path


def _checked_output_path(raw: str, folders: list[str]) -> Path:
    path = _checked_path(raw, "output_path", folders)
    if path.suffix.lower() != ".wav":
        raise RpcError(INVALID_PARAMS, "output_path must name a .wav file")
    return path


def _checked_input_path(raw: str, name: str, folders: list[str]) -> Path:
    return _checked_path(raw, name, folders)


def write_wav_pcm16(path: Path, samples: array.array, rate: int, comment: str | None = None) -> float:
    """Writes mono 16-bit PCM; `comment` goes into a LIST/INFO "ICMT" chunk. Returns seconds."""
    data = samples
    if sys.byteorder == "big":
        data = array.array("h", samples)
        data.byteswap()
    payload = data.tobytes()
    fmt = struct.pack("<4sIHHIIHH", b"fmt ", 16, 1, 1, rate, rate * 2, 2, 16)
    info = b""
    if comment is not None:
        text = comment.encode("utf-8") + b"\x00"
        if len(text) % 2:
            text += b"\x00"
        icmt = b"ICMT" + struct.pack("<I", len(text)) + text
        info = b"LIST" + struct.pack("<I", 4 + len(icmt)) + b"INFO" + icmt
    body = b"WAVE" + fmt + info + b"data" + struct.pack("<I", len(payload)) + payload
    tmp = path.with_name(path.name + ".tmp")
    with open(tmp, "wb") as fh:
        fh.write(b"RIFF" + struct.pack("<I", len(body)) + body)
    os.replace(tmp, path)
    return len(samples) / float(rate)


def read_wav_comment(path: Path) -> str | None:
    """The ICMT text of a WAV written by `write_wav_pcm16`, or None."""
    try:
        with open(path, "rb") as fh:
            head = fh.read(12)
            if len(head) < 12 or head[:4] != b"RIFF" or head[8:12] != b"WAVE":
                return None
            while True:
                chunk = fh.read(8)
                if len(chunk) < 8:
                    return None
                cid, size = chunk[:4], struct.unpack("<I", chunk[4:])[0]
                if cid == b"LIST":
                    body = fh.read(size)
                    if body[:4] != b"INFO":
                        continue
                    pos = 4
                    while pos + 8 <= len(body):
                        sid = body[pos:pos + 4]
                        ssize = struct.unpack("<I", body[pos + 4:pos + 8])[0]
                        value = body[pos + 8:pos + 8 + ssize]
                        if sid == b"ICMT":
                            return value.rstrip(b"\x00").decode("utf-8", "replace")
                        pos += 8 + ssize + (ssize % 2)
                    return None
                fh.seek(size + (size % 2), 1)
    except OSError:
        return None


def wav_duration(path: Path) -> float:
    with wave.open(str(path), "rb") as w:
        rate = w.getframerate()
        return w.getnframes() / float(rate) if rate else 0.0


def join_wavs(parts: list[Path], out: Path) -> float:
    """Concatenates WAV files of one format into `out`, streaming. Returns seconds."""
    tmp = out.with_name(out.name + ".tmp")
    frames = 0
    rate = 0
    with wave.open(str(tmp), "wb") as dst:
        for index, part in enumerate(parts):
            with wave.open(str(part), "rb") as src:
                params = (src.getnchannels(), src.getsampwidth(), src.getframerate())
                if index == 0:
                    dst.setnchannels(params[0])
                    dst.setsampwidth(params[1])
                    dst.setframerate(params[2])
                    first = params
                    rate = params[2]
                elif params != first:
                    raise RuntimeError("speech pieces came out in different audio formats")
                while True:
                    block = src.readframes(1 << 16)
                    if not block:
                        break
                    dst.writeframes(block)
                frames += src.getnframes()
    os.replace(tmp, out)
    return frames / float(rate) if rate else 0.0


def float_list(samples: Any) -> list:
    """A neural engine's mono output (list, numpy array or tensor) as a flat list of floats."""
    if hasattr(samples, "detach"):
        samples = samples.detach().cpu().numpy()
    if hasattr(samples, "tolist"):
        samples = samples.tolist()
    while isinstance(samples, list) and len(samples) == 1 and isinstance(samples[0], list):
        samples = samples[0]  # (1, N) tensors
    return list(samples)


def floats_to_pcm16(samples: Any) -> array.array:
    out = array.array("h")
    for value in float_list(samples):
        v = float(value)
        if v != v:  # NaN
            v = 0.0
        out.append(int(max(-1.0, min(1.0, v)) * 32767))
    return out


# ---------------------------------------------------------------------------
# Text pieces for the speech tools.

# Whitespace after a sentence end (a closing quote or bracket may follow the terminator).
_SENTENCE_END = re.compile(r"(?<=[.!?;:\"'\u2019\u201d)\]])\s+")
_PARAGRAPH_BREAK = re.compile(r"\n[ \t\r\f\v]*\n\s*")
_ENDS_SENTENCE = re.compile(r"[.!?;:\"'\u2019\u201d)\]\u2026]$")


def split_for_speech(text: str, limit: int) -> list[str]:
    """Cuts text into pieces of at most `limit` characters at sentence ends where possible,
    else at spaces, else hard; pieces hold at least one non-space character."""
    pieces: list[str] = []
    current = ""

    def flush() -> None:
        nonlocal current
        if current.strip():
            pieces.append(current.strip())
        current = ""

    sentences: list[str] = []
    for paragraph in _PARAGRAPH_BREAK.split(text):
        paragraph = paragraph.strip()
        if not paragraph:
            continue
        # A heading or list line ends without punctuation; a full stop keeps the pause
        # that the blank line gave it once paragraphs are joined into one piece.
        if not _ENDS_SENTENCE.search(paragraph):
            paragraph += "."
        sentences.extend(s.strip() for s in _SENTENCE_END.split(paragraph) if s.strip())
    for sentence in sentences:
        if len(current) + len(sentence) + 1 <= limit:
            current = f"{current} {sentence}" if current else sentence
            continue
        flush()
        if len(sentence) <= limit:
            current = sentence
            continue
        for word in sentence.split():
            while len(word) > limit:
                flush()
                pieces.append(word[:limit])
                word = word[limit:]
            if len(current) + len(word) + 1 > limit:
                flush()
            current = f"{current} {word}" if current else word
    flush()
    return pieces


# ---------------------------------------------------------------------------
# Configuration from the command line and environment.


@dataclass
class Settings:
    port: int = DEFAULT_PORT
    models_dir: str = ""
    parent_pid: int | None = None
    ffmpeg: str = "ffmpeg"
    tts_engine: str | None = None  # QLM_TTS_ENGINE as given (None when unset)
    secret: str = field(default="", repr=False)  # QLM_ENGINE_SECRET

    def folders(self) -> list[str]:
        """Where request paths may point: the data folder (the models folder's parent) and
        the temporary folder, links resolved."""
        found = [os.path.realpath(tempfile.gettempdir())]
        if self.models_dir:
            found.append(os.path.realpath(Path(self.models_dir).parent))
        return found

    @property
    def mock(self) -> bool:
        return self.tts_engine == "mock"

    @property
    def neural_set(self) -> str:
        # Same reading as the installer: unset or exactly "chatterbox" is the Chatterbox set.
        if self.tts_engine is None or self.tts_engine == "chatterbox":
            return "chatterbox"
        return "qwen"


def settings_from(args: argparse.Namespace, env: dict) -> Settings:
    return Settings(
        port=args.port,
        models_dir=args.models_dir or "",
        parent_pid=args.parent_pid,
        ffmpeg=(env.get("QLM_FFMPEG") or "").strip() or "ffmpeg",
        tts_engine=env.get("QLM_TTS_ENGINE"),
        secret=env.get(SECRET_VARIABLE) or "",
    )


def run_tool(argv: list[str], timeout: float, stdin: Any = subprocess.DEVNULL) -> subprocess.CompletedProcess:
    return subprocess.run(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, check=False)


def _tail(data: bytes, lines: int = 4) -> str:
    text = data.decode("utf-8", "replace").strip().splitlines()
    return " | ".join(text[-lines:])


# ---------------------------------------------------------------------------
# Stock voices: flite, else espeak-ng. Both are fed the text through a file.

STOCK_VOICES = ("narrator neutral", "narrator warm", "character bright", "character deep")


def stock_voice_key(voice_name: str) -> str:
    key = (voice_name or "").strip().lower()
    return key if key in STOCK_VOICES else "narrator neutral"


# One distinct flite voice per stock voice: (voice, extra features).
FLITE_VOICES = {
    "narrator neutral": ("rms", []),
    "narrator warm": ("slt", []),
    "character bright": ("slt", ["--setf", "int_f0_target_mean=230"]),
    "character deep": ("awb", ["--setf", "int_f0_target_mean=100"]),
}

ESPEAK_VOICES = {
    "narrator neutral": ("en-us", 50),
    "narrator warm": ("en-us+f3", 45),
    "character bright": ("en-us+f4", 70),
    "character deep": ("en-us+m3", 25),
}


# Offsets of the pace of seeded takes: none is 0, so every take differs from an unseeded
# narration as well as from the takes with the other seeds of a repair (seeds 1 to 5).
SEED_RATE_OFFSETS = (0.09, -0.03, 0.03, -0.06, 0.06)


def _rate_factor(seed: int | None) -> float:
    # flite and espeak-ng are deterministic; a seeded take gets a slightly different pace so
    # that retakes differ, while an unseeded request keeps the voice's own pace.
    if seed is None:
        return 1.0
    return 1.0 + SEED_RATE_OFFSETS[seed % 5]


def _pitch_spread(temperature: float | None) -> float | None:
    # The stock tools have no sampling temperature; a warmer take gets a livelier pitch
    # instead (a wider spread around the voice's mean), a cooler one a flatter reading.
    if temperature is None:
        return None
    return max(0.2, min(2.0, float(temperature) / 0.8))


@dataclass
class ToolEngine:
    """A speech tool run once per piece of text; pieces are joined into one WAV."""

    name: str
    binary: str
    build_argv: Callable[[str, str, Path, Path, int | None, float | None], list[str]]
    piece_chars: int = FLITE_PIECE_CHARS

    def synthesize(self, text: str, voice_name: str, out: Path, seed: int | None,
                   temperature: float | None = None) -> float:
        key = stock_voice_key(voice_name)
        pieces = split_for_speech(text, self.piece_chars)
        if not pieces:
            raise RuntimeError("nothing to narrate")
        with tempfile.TemporaryDirectory(prefix="qlm-tts-") as work:
            work_dir = Path(work)
            parts: list[Path] = []
            jobs = []
            for i, piece in enumerate(pieces):
                txt = work_dir / f"piece_{i:05d}.txt"
                txt.write_text(piece + "\n", encoding="utf-8")
                wav = work_dir / f"piece_{i:05d}.wav"
                parts.append(wav)
                jobs.append((i, self.build_argv(self.binary, key, txt, wav, seed, temperature), wav))

            def run(job: tuple) -> None:
                index, argv, wav = job
                result = run_tool(argv, TOOL_PIECE_TIMEOUT_S)
                if result.returncode != 0 or not wav.is_file():
                    raise RuntimeError(
                        f"{self.name} failed on piece {index + 1} of {len(pieces)}: "
                        f"{_tail(result.stderr) or 'exit status ' + str(result.returncode)}")

            from concurrent.futures import ThreadPoolExecutor  # only speech needs it; keeps start-up short

            workers = max(1, min(4, (os.cpu_count() or 2) // 2, len(jobs)))
            with ThreadPoolExecutor(max_workers=workers) as pool:
                for _ in pool.map(run, jobs):
                    pass
            return join_wavs(parts, out)


def _flite_argv(binary: str, key: str, txt: Path, wav: Path, seed: int | None,
                temperature: float | None = None) -> list[str]:
    voice, features = FLITE_VOICES[key]
    argv = [binary, "-voice", voice, *features]
    factor = _rate_factor(seed)
    if factor != 1.0:
        argv += ["--setf", f"duration_stretch={factor:.2f}"]
    spread = _pitch_spread(temperature)
    if spread is not None:
        argv += ["--setf", f"int_f0_target_stddev={20.0 * spread:.1f}"]
    return argv + ["-f", str(txt), "-o", str(wav)]


def _espeak_argv(binary: str, key: str, txt: Path, wav: Path, seed: int | None,
                 temperature: float | None = None) -> list[str]:
    voice, pitch = ESPEAK_VOICES[key]
    spread = _pitch_spread(temperature)
    if spread is not None:
        pitch = max(0, min(99, int(round(pitch * spread))))
    speed = int(round(165 / _rate_factor(seed)))
    return [binary, "-v", voice, "-p", str(pitch), "-s", str(speed), "-f", str(txt), "-w", str(wav)]


def find_stock_engines() -> list[ToolEngine]:
    engines = []
    flite = shutil.which("flite")
    if flite:
        engines.append(ToolEngine("flite", flite, _flite_argv))
    espeak = shutil.which("espeak-ng")
    if espeak:
        engines.append(ToolEngine("espeak-ng", espeak, _espeak_argv))
    return engines


# ---------------------------------------------------------------------------
# Test mode: a tone of plausible length that carries its text for the mock transcript.


def mock_synthesize(text: str, out: Path) -> float:
    words = len(text.split())
    seconds = min(MOCK_MAX_SECONDS, max(MOCK_MIN_SECONDS, max(words, 1) * MOCK_SECONDS_PER_WORD))
    count = int(round(seconds * MOCK_SAMPLE_RATE))
    step = 2.0 * math.pi * 220.0 / MOCK_SAMPLE_RATE
    samples = array.array("h", (int(3000 * math.sin(step * i)) for i in range(count)))
    return write_wav_pcm16(out, samples, MOCK_SAMPLE_RATE, comment=" ".join(text.split()))


def mock_transcribe(audio: Path) -> dict:
    text = read_wav_comment(audio)
    words = (text or "mock transcript").split()
    try:
        seconds = wav_duration(audio)
    except (OSError, wave.Error, EOFError):
        seconds = 0.0
    if seconds <= 0:
        seconds = len(words) * MOCK_SECONDS_PER_WORD
    step = seconds / len(words)
    segments = [{"word": w, "start": round(i * step, 3), "end": round((i + 1) * step, 3)}
                for i, w in enumerate(words)]
    return {"ok": True, "text": " ".join(words), "engine": "mock", "message": "", "segments": segments}


# ---------------------------------------------------------------------------
# Neural engines: thin adapters over the packages the installer puts in the environment.
# Each is used only when its package imports; none is imported before it is needed.


class NeuralAdapter:
    name = ""
    package = ""
    speaks_stock = True  # has voices of its own for requests without a reference clip
    sample_rate = 24000

    def __init__(self) -> None:
        self._model: Any = None
        self._lock = threading.Lock()
        self.failure: str | None = None

    def present(self) -> bool:
        try:
            return importlib.util.find_spec(self.package) is not None
        except (ImportError, ValueError):
            return False

    def model(self) -> Any:
        with self._lock:
            if self._model is None:
                try:
                    self._model = self.load()
                except Exception as exc:  # noqa: BLE001 - a model that will not load stays off
                    self.failure = f"{type(exc).__name__}: {exc}"
                    raise
            return self._model

    def load(self) -> Any:
        raise NotImplementedError

    def speak(self, text: str, voice_key: str, reference: str | None,
              temperature: float | None, seed: int | None) -> tuple[Any, int]:
        raise NotImplementedError

    def synthesize(self, text: str, voice_key: str, reference: str | None, out: Path,
                   temperature: float | None, seed: int | None) -> float:
        samples = array.array("h")
        rate = self.sample_rate
        for piece in split_for_speech(text, NEURAL_PIECE_CHARS):
            audio, rate = self.speak(piece, voice_key, reference, temperature, seed)
            samples.extend(floats_to_pcm16(audio))
        if not samples:
            raise RuntimeError("nothing to narrate")
        return write_wav_pcm16(out, samples, rate)


def torch_device() -> str:
    torch = sys.modules.get("torch")
    if torch is None:
        return "cpu"
    try:
        if torch.cuda.is_available():
            return "cuda"
        mps = getattr(torch.backends, "mps", None)
        if mps is not None and mps.is_available():
            return "mps"
    except Exception:  # noqa: BLE001 - a broken accelerator probe means CPU
        pass
    return "cpu"


def _seed_torch(seed: int | None) -> None:
    if seed is None:
        return
    torch = sys.modules.get("torch")
    if torch is not None:
        torch.manual_seed(seed)


class ChatterboxAdapter(NeuralAdapter):
    name = "chatterbox"
    package = "chatterbox"

    def load(self) -> Any:
        from chatterbox.tts import ChatterboxTTS  # type: ignore
        model = ChatterboxTTS.from_pretrained(device=torch_device())
        self.sample_rate = int(getattr(model, "sr", 24000))
        return model

    def speak(self, text, voice_key, reference, temperature, seed):
        model = self.model()
        _seed_torch(seed)
        kwargs: dict = {}
        if reference:
            kwargs["audio_prompt_path"] = reference
        if temperature is not None:
            kwargs["temperature"] = temperature
        return model.generate(text, **kwargs), self.sample_rate


class QwenAdapter(NeuralAdapter):
    name = "qwen3-tts"
    package = "qwen_tts"
    speaks_stock = False
    model_id = "Qwen/Qwen3-TTS-12Hz-1.7B-Base"

    def load(self) -> Any:
        from qwen_tts import Qwen3TTSModel  # type: ignore
        return Qwen3TTSModel.from_pretrained(self.model_id, device_map=torch_device())

    def speak(self, text, voice_key, reference, temperature, seed):
        if not reference:
            raise RuntimeError("qwen3-tts speaks only cloned voices")
        _seed_torch(seed)
        wavs, rate = self.model().generate_voice_clone(
            text=text, language="English", ref_audio=reference, x_vector_only_mode=True)
        return wavs[0], int(rate)


# The installer fetches one Kokoro voice per stock voice.
KOKORO_VOICES = {
    "narrator neutral": ("a", "am_michael"),
    "narrator warm": ("a", "af_heart"),
    "character bright": ("b", "bf_emma"),
    "character deep": ("b", "bm_george"),
}


class KokoroAdapter(NeuralAdapter):
    name = "kokoro"
    package = "kokoro"
    marker = ".qlm-kokoro-ready"

    def __init__(self, venv_dirs: list[Path]) -> None:
        super().__init__()
        self.venv_dirs = venv_dirs
        self._pipelines: dict = {}

    def present(self) -> bool:
        # Its voices are fetched by the installer, which writes the marker once they load.
        return any((d / self.marker).is_file() for d in self.venv_dirs) and super().present()

    def load(self) -> Any:
        nltk_data = Path(sys.prefix) / "nltk_data"
        if nltk_data.is_dir():
            os.environ.setdefault("NLTK_DATA", str(nltk_data))
        from kokoro import KPipeline  # type: ignore
        return KPipeline

    def speak(self, text, voice_key, reference, temperature, seed):
        pipeline_class = self.model()
        lang, voice = KOKORO_VOICES[voice_key]
        if lang not in self._pipelines:
            self._pipelines[lang] = pipeline_class(lang_code=lang)
        samples: list = []
        for result in self._pipelines[lang](text, voice=voice):
            audio = result[-1] if isinstance(result, tuple) else getattr(result, "audio", None)
            if audio is not None:
                samples.extend(float_list(audio))
        return samples, 24000


# ---------------------------------------------------------------------------
# Speech recognition: pocketsphinx, in this interpreter or under /usr/bin/python3.

_ALT_PRONUNCIATION = re.compile(r"\(\d+\)$")


def _quiet_cut(samples: array.array, lo: int, hi: int, frame: int) -> int:
    """The middle of the quietest 200 ms window between samples lo and hi (the latest one
    when several are equally quiet)."""
    energies = []
    for start in range(lo, hi - frame + 1, frame):
        energies.append(sum(map(abs, samples[start:start + frame])))
    window = 20
    if len(energies) <= window:
        return hi
    running = sum(energies[:window])
    best, best_at = running, 0
    for k in range(window, len(energies)):
        running += energies[k] - energies[k - window]
        if running <= best:  # the latest of equally quiet spots keeps pieces long
            best, best_at = running, k - window + 1
    return lo + (best_at + window // 2) * frame


def asr_pieces(samples: array.array, rate: int) -> list[tuple[int, int]]:
    """Sample ranges of at most ASR_PIECE_SECONDS, cut in pauses."""
    limit = ASR_PIECE_SECONDS * rate
    frame = rate // 100
    pieces = []
    start, total = 0, len(samples)
    while total - start > limit:
        hi = start + limit
        lo = hi - ASR_CUT_SEARCH_SECONDS * rate
        cut = _quiet_cut(samples, lo, hi, frame)
        pieces.append((start, cut))
        start = cut
    if total > start:
        pieces.append((start, total))
    return pieces


def loudest_frame_dbfs(samples: array.array, rate: int) -> float:
    """The level of the loudest 10 ms frame, in dB under full scale (-inf for digital silence)."""
    frame = max(1, rate // 100)
    loudest = 0.0
    for start in range(0, len(samples), frame):
        piece = samples[start:start + frame]
        if piece:
            loudest = max(loudest, sum(x * x for x in piece) / len(piece))
    if loudest <= 0.0:
        return float("-inf")
    return 10.0 * math.log10(loudest / (32768.0 * 32768.0))


def _load_decoder() -> tuple[Any, float]:
    """A pocketsphinx decoder for US English with its frame rate (frames per second)."""
    import pocketsphinx  # type: ignore
    from pocketsphinx import Decoder  # type: ignore

    model_dir = pocketsphinx.get_model_path()
    config = Decoder.default_config()
    config.set_string("-hmm", os.path.join(model_dir, "en-us"))
    config.set_string("-lm", os.path.join(model_dir, "en-us.lm.bin"))
    config.set_string("-dict", os.path.join(model_dir, "cmudict-en-us.dict"))
    config.set_string("-logfn", os.devnull)
    # Silence removal shifts the reported word times; keep the audio's own time line.
    config.set_boolean("-remove_silence", False)
    decoder = Decoder(config)
    return decoder, float(config.get_int("-frate") or 100)


def read_wav16k(path: str, begin: int = 0, end: int | None = None) -> array.array:
    """Samples [begin, end) of a 16 kHz mono 16-bit WAV (to its end when end is None)."""
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getframerate() != ASR_RATE:
            raise RuntimeError("recognizer input must be 16 kHz mono 16-bit")
        total = w.getnframes()
        first = min(begin, total)
        stop = total if end is None else max(first, min(end, total))
        w.setpos(first)
        samples = array.array("h", w.readframes(stop - first))
    if sys.byteorder == "big":
        samples.byteswap()
    return samples


def decode_piece(decoder: Any, frate: float, wav16k: str, begin: int, end: int) -> list[dict]:
    """The words of samples [begin, end) of a 16 kHz WAV, with their frames counted from
    `begin` ("from" the first, "to" one past the last); the decoder's guesses and words
    under the speech floor are left out."""
    chunk = read_wav16k(wav16k, begin, end)
    if loudest_frame_dbfs(chunk, ASR_RATE) < SPEECH_FLOOR_DBFS:
        return []
    logmath = decoder.get_logmath()
    decoder.start_utt()
    decoder.process_raw(chunk.tobytes(), False, True)
    decoder.end_utt()
    words = []
    for seg in decoder.seg():
        word = _ALT_PRONUNCIATION.sub("", seg.word)
        if not word or word[0] in "<[" or word.startswith("++"):
            continue
        if logmath.exp(seg.prob) < MIN_WORD_POSTERIOR:
            continue
        lo = int(seg.start_frame / frate * ASR_RATE)
        hi = int((seg.end_frame + 1) / frate * ASR_RATE)
        if loudest_frame_dbfs(chunk[lo:hi], ASR_RATE) < SPEECH_FLOOR_DBFS:
            continue
        words.append({"word": word, "from": seg.start_frame, "to": seg.end_frame + 1})
    return words


def join_piece_words(pieces: list[tuple[int, int]], heard: list[list[dict]], frate: float) -> list[dict]:
    """The words of every piece on the recording's time line, in order, start and end in
    seconds; a word never starts before the one ahead of it ends."""
    words: list[dict] = []
    last_end = 0.0
    for (begin, _), piece_words in zip(pieces, heard):
        offset = begin / float(ASR_RATE)
        for w in piece_words:
            start = max(last_end, round(offset + w["from"] / frate, 3))
            stop = max(start, round(offset + w["to"] / frate, 3))
            words.append({"word": w["word"], "start": start, "end": stop})
            last_end = stop
    return words


# ---------------------------------------------------------------------------
# The recogniser told what to expect: a trigram model made from the text the audio should
# say, its unigrams mixed with the general English model's commonest words so that words
# said instead can still win. Correct narration is then heard as written, while a
# sentence left out, a passage read twice or other words said in place of a passage are
# heard as they were said.

_EXPECT_SENTENCE_END = re.compile(r"[.!?;:\n\u2026]+")
_EXPECT_WORD = re.compile(r"[^\W_]+(?:'[^\W_]+)*")
_FLITE_PHONES = {"ax": "AH", "axr": "ER"}
_SPHINX_PHONES = frozenset(
    "AA AE AH AO AW AY B CH D DH EH ER EY F G HH IH IY JH K L M N NG OW OY P R S SH T TH UH UW V W Y Z ZH".split())


def expected_tokens(text: str) -> list[list[str]]:
    """The text's words, lower case with one kind of apostrophe, sentence by sentence."""
    text = text.replace("\u2019", "'").replace("\u2018", "'").lower()
    sentences = []
    for sentence in _EXPECT_SENTENCE_END.split(text):
        words = _EXPECT_WORD.findall(sentence)
        if words:
            sentences.append(words)
    return sentences


def expected_segments(sentences: list[list[str]], known: Callable[[str], bool]) -> list[list[str]]:
    """Runs of words the decoder knows; a word it does not know ends a run, so no n-gram
    joins the words on either side of it."""
    segments = []
    for sentence in sentences:
        run: list[str] = []
        for word in sentence:
            if known(word):
                run.append(word)
                continue
            if run:
                segments.append(run)
            run = []
        if run:
            segments.append(run)
    return segments


def expected_language_model(segments: list[list[str]], general: dict[str, float]) -> str:
    """An ARPA trigram model of the segments (absolute discounting with back-off), whose
    unigrams give EXPECT_GENERAL_WEIGHT of their probability to the general model's words
    (`general`: word -> log10 probability)."""
    order = 3
    counts: list[dict[tuple, int]] = [{} for _ in range(order)]
    for segment in segments:
        words = ["<s>", *segment, "</s>"]
        for n in range(1, order + 1):
            for i in range(len(words) - n + 1):
                gram = tuple(words[i:i + n])
                if gram != ("<s>",):
                    counts[n - 1][gram] = counts[n - 1].get(gram, 0) + 1
    total = sum(counts[0].values()) or 1
    mixed = {w: 10.0 ** p for w, p in general.items()}
    mass = sum(mixed.values())
    share = EXPECT_GENERAL_WEIGHT if mass > 0.0 else 0.0
    unigram = {}
    for word in set(mixed) | {g[0] for g in counts[0]}:
        own = counts[0].get((word,), 0) / total
        unigram[word] = (1.0 - share) * own + (share * mixed[word] / mass if word in mixed else 0.0)

    probs: list[dict[tuple, float]] = [{(w,): p for w, p in unigram.items()}]
    backoffs: list[dict[tuple, float]] = [{} for _ in range(order - 1)]

    def prob(gram: tuple) -> float:
        if len(gram) == 1:
            return unigram.get(gram[0], 0.0)
        p = probs[len(gram) - 1].get(gram)
        if p is not None:
            return p
        return backoffs[len(gram) - 2].get(gram[:-1], 1.0) * prob(gram[1:])

    for n in range(2, order + 1):
        history_total: dict[tuple, int] = {}
        for gram, c in counts[n - 1].items():
            history_total[gram[:-1]] = history_total.get(gram[:-1], 0) + c
        level = {gram: (c - EXPECT_DISCOUNT) / history_total[gram[:-1]] for gram, c in counts[n - 1].items()}
        probs.append(level)
        seen: dict[tuple, list[tuple]] = {}
        for gram in level:
            seen.setdefault(gram[:-1], []).append(gram)
        for history, grams in seen.items():
            left = 1.0 - sum(level[g] for g in grams)
            lower = 1.0 - sum(prob(g[1:]) for g in grams)
            backoffs[n - 2][history] = left / lower if lower > 1e-9 else 1.0

    def log10(x: float) -> str:
        return f"{math.log10(x):.6f}" if x > 0.0 else "-99.000000"

    grams = [sorted([("<s>",), *probs[0]])] + [sorted(probs[n]) for n in range(1, order)]
    lines = ["\\data\\"] + [f"ngram {n + 1}={len(grams[n])}" for n in range(order)]
    for n in range(order):
        lines += ["", f"\\{n + 1}-grams:"]
        for gram in grams[n]:
            p = "-99.000000" if gram == ("<s>",) else log10(probs[n][gram])
            bo = backoffs[n].get(gram) if n < order - 1 else None
            lines.append(f"{p} {' '.join(gram)}" + (f" {log10(bo)}" if bo is not None else ""))
    lines += ["", "\\end\\", ""]
    return "\n".join(lines)


def read_trie_unigrams(path: str) -> dict[str, float]:
    """Word -> log10 probability of the unigrams of a sphinx binary trie language model."""
    with open(path, "rb") as f:
        data = f.read()
    magic = b"Trie Language Model"
    if not data.startswith(magic):
        raise ValueError("not a binary trie language model")
    order = data[len(magic)]
    counts = struct.unpack_from(f"<{order}I", data, len(magic) + 1)
    at = len(magic) + 1 + 4 * order
    if order > 1:  # a word, then the quantisation tables: 2^16 floats per table
        at += 4 + ((order - 2) * 2 + 1) * 65536 * 4
    n = counts[0]
    unigrams = array.array("f")
    unigrams.frombytes(data[at:at + 12 * (n + 1)])  # (probability, back-off, next) per word
    if sys.byteorder == "big":
        unigrams.byteswap()
    at += 12 * (n + 1)

    def packed(entries: int, vocabulary: int, rest_bits: int) -> int:
        return ((1 + entries) * (max(1, vocabulary.bit_length()) + rest_bits) + 7) // 8 + 8

    for i in range(1, order - 1):
        at += packed(counts[i], n, 32 + max(1, counts[i + 1].bit_length()))
    if order > 1:
        at += packed(counts[order - 1], n, 16)
    (size,) = struct.unpack_from("<i", data, at)
    words = data[at + 4:at + 4 + size].split(b"\0")[:n]
    if at + 4 + size != len(data) or len(words) != n:
        raise ValueError("unexpected layout of the binary trie language model")
    to_log10 = math.log10(1.0001)  # the decoder's log base
    return {w.decode("utf-8", "replace"): unigrams[3 * i] * to_log10 for i, w in enumerate(words)}


def commonest_words(unigrams: dict[str, float], limit: int) -> dict[str, float]:
    """The `limit` likeliest plain words of a model's unigrams (no sentence marks or fillers)."""
    plain = [(p, w) for w, p in unigrams.items() if _EXPECT_WORD.fullmatch(w) and p > -90.0]
    plain.sort(key=lambda pw: (-pw[0], pw[1]))
    return {w: p for p, w in plain[:limit]}


def flite_pronunciations(output: str, words: list[str]) -> dict[str, str] | None:
    """The decoder's phones of each word from `flite -ps` of the words said one by one
    (pauses between them); None when the pauses do not part them one to one."""
    groups: list[list[str]] = [[]]
    for phone in output.split():
        if phone == "pau":
            groups.append([])
        else:
            groups[-1].append(phone)
    groups = [g for g in groups if g]
    if len(groups) != len(words):
        return None
    found = {}
    for word, group in zip(words, groups):
        phones = [_FLITE_PHONES.get(p, p.upper().rstrip("012")) for p in group]
        if all(p in _SPHINX_PHONES for p in phones):
            found[word] = " ".join(phones)
    return found


def pronounce_with_flite(words: list[str], flite: str | None) -> dict[str, str]:
    """Pronunciations of words the dictionary lacks from flite's letter-to-sound rules, as
    the stock voice says them; a run that cannot be parted is split in halves."""
    if not flite or not words:
        return {}
    try:
        result = run_tool([flite, "-ps", "-o", "none", "-t", ", ".join(words)], 60)
    except (OSError, subprocess.TimeoutExpired):
        return {}
    found = flite_pronunciations(result.stdout.decode("utf-8", "replace"), words) \
        if result.returncode == 0 else None
    if found is not None or len(words) == 1:
        return found or {}
    half = len(words) // 2
    return {**pronounce_with_flite(words[:half], flite), **pronounce_with_flite(words[half:], flite)}


class ExpectingDecoder:
    """The recognition helper's decoder and the models made for the texts it was told to
    expect, each loaded once as a search of its own and kept (up to EXPECT_MAX_MODELS; the
    decoder is then loaded afresh). Pieces are heard by children forked after `select`."""

    def __init__(self) -> None:
        self.decoder, self.frate = _load_decoder()
        self.general = self.decoder.get_search()
        self.models: dict[str, str | None] = {}  # key -> search name, None when no model
        self._common: dict[str, float] | None = None

    def common_words(self) -> dict[str, float]:
        if self._common is None:
            import pocketsphinx  # type: ignore

            try:
                unigrams = read_trie_unigrams(os.path.join(pocketsphinx.get_model_path(), "en-us.lm.bin"))
                self._common = commonest_words(unigrams, EXPECT_GENERAL_WORDS)
            except (OSError, ValueError, struct.error) as exc:
                sys.stderr.write(f"the general model's words are not readable ({exc}); "
                                 "expected texts are heard with their own words only\n")
                self._common = {}
        return self._common

    def prepare(self, key: str, text: str) -> None:
        """Loads the model of `text` under `key` unless it is loaded; a model that cannot be
        made leaves the key to the general model."""
        if key in self.models:
            return
        if len(self.models) >= EXPECT_MAX_MODELS:
            # A search cannot be dropped from this decoder: a fresh one frees them all.
            self.decoder, self.frate = _load_decoder()
            self.general = self.decoder.get_search()
            self.models = {}
        try:
            self.models[key] = self._load(key, text)
        except Exception as exc:  # noqa: BLE001 - the general model hears instead
            sys.stderr.write(f"no model for the expected text ({type(exc).__name__}: {exc}); "
                             "the general model hears it\n")
            self.models[key] = None

    def _load(self, key: str, text: str) -> str | None:
        decoder = self.decoder
        sentences = expected_tokens(text)
        words = list(dict.fromkeys(w for s in sentences for w in s))
        known = {w for w in words if decoder.lookup_word(w)}
        missing = [w for w in words if w not in known and not any(ch.isdigit() for ch in w)]
        for word, phones in pronounce_with_flite(missing[:EXPECT_MAX_PRONOUNCED], shutil.which("flite")).items():
            if not decoder.lookup_word(word):
                decoder.add_word(word, phones, False)
            if decoder.lookup_word(word):
                known.add(word)
        segments = expected_segments(sentences, known.__contains__)
        if not segments:
            return None
        general = {w: p for w, p in self.common_words().items() if decoder.lookup_word(w)}
        name = f"expect-{key}"
        with tempfile.NamedTemporaryFile("w", encoding="utf-8", prefix="qlm-expect-", suffix=".arpa") as f:
            f.write(expected_language_model(segments, general))
            f.flush()
            decoder.set_lm_file(name, f.name)
        return name

    def select(self, key: str | None) -> None:
        """The model the next forked child hears with: `key`'s, else the general one."""
        name = self.models.get(key) if key else None
        self.decoder.set_search(name or self.general)


def _write_all(fd: int, data: bytes) -> None:
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def asr_pool_main(argv: list[str]) -> int:
    """`--asr-pool WORKERS`: the recognition helper. It loads the decoder once and answers
    JSON lines on standard input ({"id", "wav", "begin", "end"}: one piece of a 16 kHz WAV)
    with JSON lines on standard output ({"id", "words"} or {"id", "error"}) as the pieces
    finish; its first line is {"ready": true, "frate": F}. A line {"model": KEY, "text": T}
    makes the model of an expected text T (ExpectingDecoder) unless KEY's is loaded; the
    pieces after it that carry "model": KEY are heard with it. Each piece is decoded in a
    child forked from the loaded decoder, up to WORKERS at once: the children share the
    model's memory, and every piece is heard by a decoder in the same state, so its words
    never depend on which pieces came before it or on how many run at once."""
    import selectors

    if len(argv) != 1 or not argv[0].isdigit() or int(argv[0]) < 1:
        sys.stderr.write("usage: chatterbox_server.py --asr-pool WORKERS\n")
        return 2
    workers = int(argv[0])
    try:
        hearing = ExpectingDecoder()
    except Exception as exc:  # noqa: BLE001 - reported to the server as text
        sys.stderr.write(f"pocketsphinx does not load: {type(exc).__name__}: {exc}\n")
        return 1
    out = sys.stdout.fileno()
    _write_all(out, (json.dumps({"ready": True, "frate": hearing.frate}) + "\n").encode())

    selector = selectors.DefaultSelector()
    stdin = sys.stdin.fileno()
    selector.register(stdin, selectors.EVENT_READ)
    pending: list[dict] = []
    running: dict[int, tuple[int, Any, list[bytes]]] = {}  # pipe -> (child pid, request id, output)
    buffered = b""
    reading = True

    def start(request: dict) -> None:
        hearing.select(request.get("model"))
        decoder, frate = hearing.decoder, hearing.frate
        read_fd, write_fd = os.pipe()
        pid = os.fork()
        if pid == 0:  # the child: one piece, then gone without the parent's clean-up
            code = 0
            try:
                os.close(read_fd)
                try:
                    reply = {"words": decode_piece(decoder, frate, str(request["wav"]), int(request["begin"]),
                                                   int(request["end"]))}
                except Exception as exc:  # noqa: BLE001 - reported to the server as text
                    reply = {"error": f"{type(exc).__name__}: {exc}"}
                _write_all(write_fd, json.dumps(reply).encode())
            except BaseException:  # noqa: BLE001 - nothing may reach the parent's loop
                code = 1
            os._exit(code)
        os.close(write_fd)
        running[read_fd] = (pid, request.get("id"), [])
        selector.register(read_fd, selectors.EVENT_READ)

    def finish(fd: int) -> None:
        pid, req_id, chunks = running.pop(fd)
        selector.unregister(fd)
        os.close(fd)
        _, status = os.waitpid(pid, 0)
        try:
            reply = json.loads(b"".join(chunks).decode("utf-8"))
        except ValueError:
            reply = {"error": f"the decoder stopped (wait status {status})"}
        reply["id"] = req_id
        _write_all(out, (json.dumps(reply) + "\n").encode())

    while reading or pending or running:
        while pending and len(running) < workers:
            request = pending.pop(0)
            if "text" in request:  # in order: the pieces before it were forked with their model
                hearing.prepare(str(request.get("model")), str(request["text"]))
            else:
                start(request)
        for key, _ in selector.select():
            if key.fd == stdin:
                data = os.read(stdin, 65536)
                if not data:
                    reading = False
                    selector.unregister(stdin)
                    continue
                *lines, buffered = (buffered + data).split(b"\n")
                pending.extend(json.loads(line) for line in lines if line.strip())
            else:
                data = os.read(key.fd, 65536)
                if data:
                    running[key.fd][2].append(data)
                else:
                    finish(key.fd)
    return 0


def _memory_available() -> int | None:
    """MemAvailable of /proc/meminfo in bytes (None where it cannot be read)."""
    try:
        with open("/proc/meminfo", encoding="ascii") as f:
            for line in f:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    return None


def asr_worker_count() -> int:
    """Decoders at once: one per usable core, no more than the free memory holds."""
    try:
        cores = len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        cores = os.cpu_count() or 1
    available = _memory_available()
    by_memory = cores if available is None else available // ASR_WORKER_MEMORY_BYTES
    return max(1, min(cores, by_memory))


class RecognizerPool:
    """The recognition helper (`--asr-pool`) seen from the server: pieces in, words out,
    for any number of requests at once. Started on first use, and again after it stops."""

    def __init__(self, python: str, workers: int):
        self.python = python
        self.workers = workers
        self._lock = threading.Lock()
        self._proc: subprocess.Popen | None = None
        self._frate = 100.0
        self._next_id = 0
        # id -> [the caller's queue of finished pieces, reply, helper, the piece's place]
        self._waiting: dict[int, list] = {}

    def start(self) -> subprocess.Popen:
        with self._lock:
            return self._started()

    def _started(self) -> subprocess.Popen:
        """The running helper, started when there is none (the lock held)."""
        if self._proc is not None and self._proc.poll() is None:
            return self._proc
        # Its standard error is the server's: the voice-engine log.
        proc = subprocess.Popen([self.python, os.path.abspath(__file__), "--asr-pool", str(self.workers)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            hello = json.loads(proc.stdout.readline().decode("utf-8"))
        except ValueError:
            hello = {}
        if not isinstance(hello, dict) or not hello.get("ready"):
            proc.stdin.close()
            raise RuntimeError(f"pocketsphinx failed: the recognizer did not start (exit status {proc.wait()})")
        self._frate = float(hello.get("frate") or 100.0)
        self._proc = proc
        threading.Thread(target=self._read_replies, args=(proc,), daemon=True).start()
        log(f"recognizer ready with {self.workers} decoder(s) at once")
        return proc

    def _read_replies(self, proc: subprocess.Popen) -> None:
        for line in proc.stdout:
            try:
                reply = json.loads(line.decode("utf-8"))
            except ValueError:
                continue
            with self._lock:
                waiter = self._waiting.pop(reply.get("id"), None)
            if waiter is not None:
                waiter[1] = reply
                waiter[0].put(waiter[3])
        status = proc.wait()
        for stream in (proc.stdin, proc.stdout):
            try:
                stream.close()
            except OSError:
                pass
        with self._lock:
            if self._proc is proc:
                self._proc = None
            lost = [k for k, w in self._waiting.items() if w[2] is proc]
            waiters = [self._waiting.pop(k) for k in lost]
        for waiter in waiters:
            waiter[1] = {"error": f"the recognizer stopped (exit status {status})"}
            waiter[0].put(waiter[3])

    def decode(self, wav16k: Path, pieces: list[tuple[int, int]],
               on_piece: Callable[[int], None] | None = None,
               expected: str | None = None) -> tuple[list[list[dict]], float]:
        """Every piece's words, in the pieces' order, and the decoder's frame rate; heard
        with the model of the `expected` text when one is given. `on_piece` hears the place
        of each piece as it is heard, in the order they finish."""
        finished: queue.SimpleQueue = queue.SimpleQueue()
        waiters = []
        with self._lock:
            proc = self._started()
            lines = []
            extra = {}
            if expected:
                key = hashlib.sha256(expected.encode("utf-8", "replace")).hexdigest()[:32]
                lines.append(json.dumps({"model": key, "text": expected}))
                extra["model"] = key
            for place, (begin, end) in enumerate(pieces):
                waiter = [finished, None, proc, place]
                self._waiting[self._next_id] = waiter
                waiters.append(waiter)
                lines.append(json.dumps({"id": self._next_id, "wav": str(wav16k), "begin": begin, "end": end,
                                         **extra}))
                self._next_id += 1
            try:
                proc.stdin.write(("\n".join(lines) + "\n").encode())
                proc.stdin.flush()
            except OSError as exc:
                raise RuntimeError(f"pocketsphinx failed: the recognizer is gone ({exc})") from exc
            frate = self._frate
        heard: list[list[dict]] = [[] for _ in pieces]
        for _ in pieces:
            try:
                place = finished.get(timeout=ASR_WORKER_TIMEOUT_S)
            except queue.Empty:
                raise RuntimeError("pocketsphinx failed: recognition timed out") from None
            reply = waiters[place][1]
            if "error" in reply:
                raise RuntimeError(f"pocketsphinx failed: {reply['error']}")
            heard[place] = reply["words"]
            if on_piece is not None:
                on_piece(place)
        return heard, frate


@dataclass
class Recognizer:
    """The interpreter that runs pocketsphinx as a helper process ("" when none can).

    Recognition always runs in a child (the `--asr-pool` helper, kept running once
    started): the decoder holds the interpreter for minutes and a crash in its C code must
    not take the server down. A virtual environment cannot see the
    distribution's python3-pocketsphinx, but the distribution's own interpreter can."""

    python: str = ""
    # Decoders at once; 0 for one per usable core, as the free memory allows.
    workers: int = 0
    _pool: RecognizerPool | None = None
    _pool_lock: threading.Lock = field(default_factory=threading.Lock)

    @property
    def available(self) -> bool:
        return bool(self.python)

    @staticmethod
    def detect() -> "Recognizer":
        probe = ("import pocketsphinx, os; from pocketsphinx import Decoder; "
                 "assert hasattr(Decoder, 'default_config'); "
                 "assert os.path.isdir(pocketsphinx.get_model_path())")
        candidates = [sys.executable] if sys.executable else []
        if os.path.isfile(DEBIAN_PYTHON) and DEBIAN_PYTHON not in candidates:
            candidates.append(DEBIAN_PYTHON)
        for python in candidates:
            try:
                if run_tool([python, "-c", probe], 10).returncode == 0:
                    return Recognizer(python)
            except (OSError, subprocess.TimeoutExpired):
                continue
        return Recognizer("")

    def pool(self) -> RecognizerPool:
        with self._pool_lock:
            if self._pool is None:
                self._pool = RecognizerPool(self.python, self.workers or asr_worker_count())
            return self._pool

    def words(self, wav16k: Path, progress: Callable[[float, float], None] | None = None,
              expected: str | None = None) -> list[dict]:
        """Recognises a 16 kHz mono 16-bit WAV, its pieces heard at once, each by a decoder
        of its own, told to expect the `expected` text when one is given; words with start
        and end in seconds. `progress` hears the seconds of audio heard so far and the whole
        length each time a piece is done."""
        pieces = asr_pieces(read_wav16k(str(wav16k)), ASR_RATE)
        if not pieces:
            return []
        total = pieces[-1][1] / float(ASR_RATE)
        heard_samples = 0

        def piece_done(place: int) -> None:
            nonlocal heard_samples
            begin, end = pieces[place]
            heard_samples += end - begin
            progress(round(heard_samples / float(ASR_RATE), 3), round(total, 3))

        heard, frate = self.pool().decode(wav16k, pieces, piece_done if progress is not None else None, expected)
        return join_piece_words(pieces, heard, frate)


# ---------------------------------------------------------------------------
# The engine: which producers exist, and the four methods.


@dataclass
class Engine:
    settings: Settings
    stock: list[ToolEngine] = field(default_factory=list)
    cloner: NeuralAdapter | None = None
    kokoro: KokoroAdapter | None = None
    _recognizer: Recognizer | None = None
    _asr_lock: threading.Lock = field(default_factory=threading.Lock)
    work_lock: threading.Lock = field(default_factory=threading.Lock)

    @classmethod
    def create(cls, settings: Settings) -> "Engine":
        engine = cls(settings)
        if settings.mock:
            return engine
        engine.stock = find_stock_engines()
        cloner: NeuralAdapter = ChatterboxAdapter() if settings.neural_set == "chatterbox" else QwenAdapter()
        if cloner.present():
            engine.cloner = cloner
        venvs = [Path(sys.prefix)]
        if settings.models_dir:
            venvs.append(Path(settings.models_dir).parent / "venv")
        kokoro = KokoroAdapter(venvs)
        if kokoro.present():
            engine.kokoro = kokoro
        return engine

    # -- what is usable ----------------------------------------------------

    def usable_cloner(self) -> NeuralAdapter | None:
        if self.cloner is not None and self.cloner.failure is None:
            return self.cloner
        return None

    def speech_engine_name(self) -> str:
        if self.settings.mock:
            return "mock"
        cloner = self.usable_cloner()
        if cloner is not None:
            return cloner.name
        if self.kokoro is not None and self.kokoro.failure is None:
            return self.kokoro.name
        return self.stock[0].name if self.stock else ""

    def recognizer(self) -> Recognizer:
        with self._asr_lock:
            if self._recognizer is None:
                self._recognizer = Recognizer.detect()
            return self._recognizer

    # -- methods -----------------------------------------------------------

    def ping(self, params: dict) -> dict:
        return {"ok": True}

    def status(self, params: dict) -> dict:
        name = self.speech_engine_name()
        recognizer = "mock" if self.settings.mock else (
            "pocketsphinx" if self.recognizer().available else "none")
        return {
            "ok": bool(name),
            "engine": name,
            "supports_cloning": self.usable_cloner() is not None,
            "device": torch_device(),
            "models_dir": self.settings.models_dir,
            "asr_engine": recognizer,
            "asr_available": recognizer != "none",
        }

    def synthesize(self, params: dict) -> dict:
        text = _param(params, "text", (str,), True)
        voice_name = _param(params, "voice_name", (str,), False, "")
        reference = _param(params, "reference_wav", (str,), False)
        _param(params, "model", (str,), False, "")
        out = _checked_output_path(_param(params, "output_path", (str,), True), self.settings.folders())
        temperature = _param(params, "temperature", (int, float), False)
        seed = _param(params, "seed", (int,), False)
        _param(params, "section_gate", (bool,), False)
        if seed is not None and seed < 0:
            raise RpcError(INVALID_PARAMS, "parameter seed must not be negative")
        if reference is not None:
            _checked_input_path(reference, "reference_wav", self.settings.folders())

        def answer(ok: bool, engine: str, message: str, seconds: float = 0.0, cloned: bool = False) -> dict:
            return {"ok": ok, "path": str(out), "duration_seconds": round(seconds, 3),
                    "engine": engine, "message": message, "cloned": cloned}

        if self.settings.mock:
            if not text.strip():
                return answer(False, "mock", "nothing to narrate")
            try:
                out.parent.mkdir(parents=True, exist_ok=True)
                seconds = mock_synthesize(text, out)
            except OSError as exc:
                return answer(False, "mock", f"cannot write the audio: {exc}")
            note = "test tone" + ("; the reference clip was not used" if reference else "")
            return answer(True, "mock", note, seconds)

        cloner = self.usable_cloner()
        if reference is not None:
            # Never a stock voice in place of a clone: the caller would take it as the clone.
            if cloner is None:
                raise RpcError(CLONING_UNAVAILABLE, CLONING_UNAVAILABLE_MESSAGE)
            if not os.path.isfile(reference):
                raise RpcError(INVALID_PARAMS, f"reference clip is missing: {reference}")
        if not text.strip():
            return answer(False, self.speech_engine_name(), "nothing to narrate")
        try:
            out.parent.mkdir(parents=True, exist_ok=True)
        except OSError as exc:
            return answer(False, self.speech_engine_name(), f"cannot create the output folder: {exc}")

        key = stock_voice_key(voice_name)
        if reference is not None:
            try:
                seconds = cloner.synthesize(text, key, reference, out, temperature, seed)
            except Exception as exc:  # noqa: BLE001 - the engine's failure goes back to the caller
                log(f"{cloner.name} synthesis failed: {type(exc).__name__}: {exc}")
                return answer(False, cloner.name, f"{cloner.name} failed: {exc}")
            return answer(True, cloner.name, "cloned from the reference clip", seconds, cloned=True)

        # Stock voices: a neural voice first; one that fails gives way to the tools, and the
        # reply names whichever engine actually spoke.
        for adapter in (self.kokoro, cloner):
            if adapter is None or adapter.failure is not None or not adapter.speaks_stock:
                continue
            try:
                seconds = adapter.synthesize(text, key, None, out, temperature, seed)
                return answer(True, adapter.name, f"stock voice {key}", seconds)
            except Exception as exc:  # noqa: BLE001 - fall back to the stock tools
                log(f"{adapter.name} failed for a stock voice: {type(exc).__name__}: {exc}")
        if not self.stock:
            return answer(False, "", "no speech engine is installed (flite or espeak-ng)")
        tool = self.stock[0]
        try:
            seconds = tool.synthesize(text, voice_name, out, seed, temperature)
        except (OSError, RuntimeError, subprocess.TimeoutExpired, wave.Error, EOFError) as exc:
            log(f"{tool.name} synthesis failed: {exc}")
            return answer(False, tool.name, str(exc))
        return answer(True, tool.name, f"stock voice {key}", seconds)

    def transcribe(self, params: dict, progress: Callable[[dict], None] | None = None) -> dict:
        """With "progress" true in the params and `progress` given, each piece heard is told
        to it as {"heard_seconds", "total_seconds"} before the answer."""
        audio = _checked_input_path(_param(params, "audio_path", (str,), True), "audio_path",
                                    self.settings.folders())
        if not _param(params, "progress", (bool,), False, False):
            progress = None
        # What the audio should say (the narration's prepared text): heard with its own model.
        expected = _param(params, "expected_text", (str,), False)

        def failed(message: str, engine: str) -> dict:
            return {"ok": False, "text": "", "engine": engine, "message": message, "segments": []}

        if not audio.is_file():
            return failed(f"audio file is missing: {audio}", "none")
        if self.settings.mock:
            return mock_transcribe(audio)
        recognizer = self.recognizer()
        if not recognizer.available:
            return failed(ASR_UNAVAILABLE_MESSAGE, "none")
        with tempfile.TemporaryDirectory(prefix="qlm-asr-") as work:
            wav16k = Path(work) / "asr16k.wav"
            # "file:" keeps a path that looks like a URL or an option from being read as one.
            argv = [self.settings.ffmpeg, "-nostdin", "-y", "-loglevel", "error",
                    "-i", "file:" + str(audio), "-ar", "16000", "-ac", "1", "-c:a", "pcm_s16le",
                    "file:" + str(wav16k)]
            try:
                result = run_tool(argv, FFMPEG_TIMEOUT_S)
            except (OSError, subprocess.TimeoutExpired) as exc:
                return failed(f"ffmpeg could not convert the audio for recognition: {exc}", "pocketsphinx")
            if result.returncode != 0 or not wav16k.is_file():
                return failed("ffmpeg could not convert the audio for recognition: "
                              + (_tail(result.stderr) or f"exit status {result.returncode}"), "pocketsphinx")
            heard = None if progress is None else (
                lambda done, total: progress({"heard_seconds": done, "total_seconds": total}))
            try:
                words = recognizer.words(wav16k, heard, expected if expected and expected.strip() else None)
            except (OSError, RuntimeError, ValueError, KeyError, subprocess.TimeoutExpired, wave.Error) as exc:
                log(f"recognition failed: {exc}")
                return failed(f"speech recognition failed: {exc}", "pocketsphinx")
        if not words:
            return failed("no speech was recognised in the audio", "pocketsphinx")
        return {"ok": True, "text": " ".join(w["word"] for w in words), "engine": "pocketsphinx",
                "message": "", "segments": words}

    def warm_up(self) -> None:
        """Loads what the first request would otherwise wait for."""
        if self.settings.mock:
            return
        recognizer = self.recognizer()
        try:
            if recognizer.available:
                recognizer.pool().start()  # the decoder loaded ahead of the first check
        except (OSError, RuntimeError) as exc:
            log(f"recognizer did not start: {exc}")
        if self.cloner is not None:
            try:
                importlib.import_module(self.cloner.package)
            except Exception as exc:  # noqa: BLE001 - any import failure disables cloning
                self.cloner.failure = f"{type(exc).__name__}: {exc}"
                log(f"{self.cloner.name} does not import; cloning is unsupported ({self.cloner.failure})")


# ---------------------------------------------------------------------------
# JSON-RPC over one line per connection.


def encode_reply(reply: dict) -> bytes:
    return json.dumps(reply, separators=(",", ":"), ensure_ascii=True, allow_nan=False).encode("ascii") + b"\n"


def error_reply(req_id: Any, err: RpcError) -> dict:
    return {"jsonrpc": "2.0", "id": req_id, "error": err.to_json()}


def engine_proof(secret: str, studio_nonce: str) -> str:
    """What the server answers the program's nonce with: HMAC-SHA-256 of "engine " + nonce."""
    return hmac.new(secret.encode(), ("engine " + studio_nonce).encode(), hashlib.sha256).hexdigest()


def studio_auth(secret: str, engine_nonce: str) -> str:
    """What a request must carry as "auth": HMAC-SHA-256 of "studio " + the server's nonce."""
    return hmac.new(secret.encode(), ("studio " + engine_nonce).encode(), hashlib.sha256).hexdigest()


class LineReader:
    """Lines from one connection; what a read brings beyond a line waits for the next one."""

    def __init__(self, conn: socket.socket):
        self.conn = conn
        self.pending = b""

    def line(self, limit: int) -> bytes | None:
        """The bytes up to the next line feed (or to the peer's close), stripped; None when
        nothing came. ValueError once the line runs past `limit` bytes: reads are sized by
        the limit, so a refused line costs about that much and no more."""
        chunks: list[bytes] = []
        size = 0
        data, self.pending = self.pending, b""
        while True:
            if not data:
                data = self.conn.recv(min(65536, limit + 1))
                if not data:
                    break
            newline = data.find(b"\n")
            if newline >= 0:
                if size + newline > limit:
                    raise ValueError("line too long")
                chunks.append(data[:newline])
                self.pending = data[newline + 1:]
                break
            size += len(data)
            if size > limit:
                raise ValueError("line too long")
            chunks.append(data)
            data = b""
        line = b"".join(chunks).strip()
        return line or None


_NOT_JSON_STRUCTURE = bytes(b for b in range(256) if b not in b'"[]{}')
_JSON_STRING = re.compile(rb'"[^"]*"')


def json_nesting_exceeds(line: bytes, limit: int = MAX_JSON_DEPTH) -> bool:
    """True when the JSON text opens more than `limit` arrays and objects inside one
    another (brackets within strings do not count). Checked before json.loads, whose
    recursion would otherwise follow the peer's nesting."""
    # Escaped backslashes, then escaped quotes, go first: every quote left opens or closes
    # a string, so dropping everything between quote pairs drops the strings.
    plain = line.replace(b"\\\\", b"").replace(b'\\"', b"").translate(None, _NOT_JSON_STRUCTURE)
    depth = 0
    for byte in _JSON_STRING.sub(b"", plain):
        if byte in b"[{":
            depth += 1
            if depth > limit:
                return True
        elif byte in b"]}":
            depth -= 1
    return False


def parse_short_line(line: bytes | None) -> Any:
    """A handshake line's JSON value; None for anything that is not JSON or nests too deep."""
    if not line or json_nesting_exceeds(line):
        return None
    try:
        return json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return None


def answer_handshake(reader: LineReader, conn: socket.socket, secret: str) -> str | None:
    """The server's side of the handshake: reads the program's {"nonce": N1} and answers
    {"nonce": N2, "proof": engine_proof(N1)}. Gives N2, or None (nothing sent) for any other
    first line."""
    try:
        hello = parse_short_line(reader.line(HANDSHAKE_LINE_BYTES))
    except ValueError:
        return None
    nonce = hello.get("nonce") if isinstance(hello, dict) else None
    if not isinstance(nonce, str) or not nonce:
        return None
    mine = secrets.token_hex(16)
    conn.settimeout(REPLY_SEND_TIMEOUT_S)
    conn.sendall(encode_reply({"nonce": mine, "proof": engine_proof(secret, nonce)}))
    conn.settimeout(PROOF_READ_TIMEOUT_S)
    return mine


def read_proof(reader: LineReader, expected_auth: str) -> bool:
    """The program's proof, the line after the handshake: {"auth": studio_auth(N2)}. Read
    with the handshake's small limit, so a peer without the secret never gets to send more."""
    try:
        proof = parse_short_line(reader.line(HANDSHAKE_LINE_BYTES))
    except ValueError:
        return False
    auth = proof.get("auth") if isinstance(proof, dict) else None
    return isinstance(auth, str) and hmac.compare_digest(auth.encode(), expected_auth.encode())


def handle_line(engine: Engine, line: bytes,
                progress: Callable[[dict], None] | None = None) -> tuple[dict | None, str]:
    """Answers one proven request line. Gives the reply (None for a notification, a request
    without "id") and the method name for the log ("?" when there is none). `progress`
    carries a transcription's progress lines to the program, when it asked."""
    if json_nesting_exceeds(line):
        return error_reply(None, RpcError(
            INVALID_REQUEST, f"Invalid Request: arrays and objects nested deeper than {MAX_JSON_DEPTH}")), "?"
    try:
        request = json.loads(line.decode("utf-8"))
    except (UnicodeDecodeError, ValueError):
        return error_reply(None, RpcError(PARSE_ERROR, "Parse error")), "?"
    if not isinstance(request, dict):
        return error_reply(None, RpcError(INVALID_REQUEST, "Invalid Request: not an object")), "?"
    req_id = request.get("id")
    if isinstance(req_id, bool) or not isinstance(req_id, (str, int, float, type(None))):
        return error_reply(None, RpcError(INVALID_REQUEST, "Invalid Request: bad id")), "?"
    # The program's health check omits "jsonrpc"; only a wrong version is refused.
    if "jsonrpc" in request and request["jsonrpc"] != "2.0":
        return error_reply(req_id, RpcError(INVALID_REQUEST, 'Invalid Request: jsonrpc must be "2.0"')), "?"
    method = request.get("method")
    if not isinstance(method, str):
        return error_reply(req_id, RpcError(INVALID_REQUEST, "Invalid Request: missing method")), "?"
    params = request.get("params")
    if params is None:
        params = {}
    is_notification = "id" not in request

    handlers = {"ping": engine.ping, "status": engine.status,
                "synthesize": engine.synthesize, "transcribe": engine.transcribe}
    handler = handlers.get(method)
    try:
        if handler is None:
            raise RpcError(METHOD_NOT_FOUND, "Method not found")
        if not isinstance(params, dict):
            raise RpcError(INVALID_PARAMS, "params must be an object")
        if method == "synthesize":
            # One synthesis at a time; recognition bounds itself (its decoders), so a
            # chapter is heard while the next one is spoken, and ping and status stay
            # answerable meanwhile.
            with engine.work_lock:
                result = handler(params)
        elif method == "transcribe":
            result = handler(params, progress)
        else:
            result = handler(params)
        reply: dict = {"jsonrpc": "2.0", "id": req_id, "result": result}
    except RpcError as err:
        reply = error_reply(req_id, err)
    except Exception as exc:  # noqa: BLE001 - the connection must get an answer
        log(f"{method} failed: {type(exc).__name__}: {exc}")
        reply = error_reply(req_id, RpcError(INTERNAL_ERROR, f"Internal error: {type(exc).__name__}: {exc}"))
    return (None if is_notification else reply), (method if handler else "?")


def summarize(reply: dict | None) -> str:
    """One log phrase for a reply; never the text itself, which may be a whole book."""
    if reply is None:
        return "notification"
    if "error" in reply:
        return f"error {reply['error'].get('code')} ({reply['error'].get('message', '')[:120]})"
    result = reply.get("result") or {}
    if not result.get("ok"):
        return f"not ok ({str(result.get('message', ''))[:200]})"
    if "segments" in result:
        return f"{result.get('engine')}, {len(result['segments'])} words"
    return f"{result.get('engine')}, {result.get('duration_seconds')} s of audio" + (
        ", cloned" if result.get("cloned") else "")


def serve_connection(engine: Engine, conn: socket.socket, slot: threading.BoundedSemaphore | None = None) -> None:
    """One connection: the handshake, the program's proof, then its one request. `slot`,
    the connection's place among those served at once, is given back at the end."""
    started = time.monotonic()
    method = "?"
    try:
        conn.settimeout(PROOF_READ_TIMEOUT_S)
        reader = LineReader(conn)
        nonce = answer_handshake(reader, conn, engine.settings.secret)
        if nonce is None:
            log("refused a connection that did not open with the program's handshake")
            return
        if not read_proof(reader, studio_auth(engine.settings.secret, nonce)):
            log("refused a request without the program's proof")
            return
        conn.settimeout(REQUEST_READ_TIMEOUT_S)
        try:
            line = reader.line(MAX_REQUEST_BYTES)
        except ValueError:
            log("refused a request line that is too long")
            return
        if line is None:
            return
        lost = False

        def progress(report: dict) -> None:
            # A line of its own before the reply; a program that stopped reading loses only these.
            nonlocal lost
            if lost:
                return
            try:
                conn.settimeout(REPLY_SEND_TIMEOUT_S)
                conn.sendall(encode_reply({"progress": report}))
            except (OSError, ValueError):
                lost = True

        reply, method = handle_line(engine, line, progress)
        if reply is not None:
            try:
                data = encode_reply(reply)
            except ValueError as exc:  # a non-finite number in a result
                data = encode_reply(error_reply(reply.get("id"), RpcError(INTERNAL_ERROR, f"Internal error: {exc}")))
            conn.settimeout(REPLY_SEND_TIMEOUT_S)
            conn.sendall(data)
        if method not in ("ping", "status"):
            log(f"{method}: {summarize(reply)} in {time.monotonic() - started:.2f}s")
    except OSError as exc:
        log(f"{method}: connection dropped ({exc})")
    finally:
        try:
            conn.close()
        except OSError:
            pass
        if slot is not None:
            slot.release()


def watch_parent(pid: int) -> None:
    """Ends the server when the program that started it is gone, so no orphan holds the port."""
    while True:
        time.sleep(2.0)
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            log(f"parent process {pid} is gone; stopping")
            os._exit(0)
        except PermissionError:
            pass


def serve(engine: Engine, port: int) -> int:
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind(("127.0.0.1", port))
    except OSError as exc:
        log(f"cannot listen on 127.0.0.1:{port}: {exc}")
        return 1
    listener.listen(16)
    log(f"listening on 127.0.0.1:{listener.getsockname()[1]}")
    slots = threading.BoundedSemaphore(MAX_CONNECTIONS)
    refused_since_log = 0
    last_refusal_log = 0.0
    while True:
        try:
            conn, _ = listener.accept()
        except OSError as exc:  # out of descriptors and the like: wait and go on
            log(f"accept failed: {exc}")
            time.sleep(0.1)
            continue
        if not slots.acquire(blocking=False):
            # Closed at once: a flood of connections costs an accept each, and the log
            # hears of it once a minute at most.
            conn.close()
            refused_since_log += 1
            if time.monotonic() - last_refusal_log >= 60.0:
                log(f"closed {refused_since_log} connection(s) beyond the {MAX_CONNECTIONS} served at once")
                refused_since_log, last_refusal_log = 0, time.monotonic()
            continue
        try:
            threading.Thread(target=serve_connection, args=(engine, conn, slots), daemon=True).start()
        except RuntimeError as exc:  # no thread to be had
            log(f"cannot serve a connection: {exc}")
            conn.close()
            slots.release()


def describe(engine: Engine) -> str:
    if engine.settings.mock:
        return "test mode (mock engine)"
    parts = [f"stock tools: {', '.join(t.name for t in engine.stock) or 'none'}"]
    if engine.kokoro is not None:
        parts.append("stock voices: kokoro")
    parts.append(f"cloning: {engine.cloner.name if engine.cloner else 'unsupported'}")
    return "; ".join(parts)


def main(argv: list[str] | None = None) -> int:
    argv = sys.argv[1:] if argv is None else argv
    if argv and argv[0] == "--asr-pool":
        return asr_pool_main(argv[1:])
    parser = argparse.ArgumentParser(description="Quillmere voice engine")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    parser.add_argument("--models-dir", default="")
    parser.add_argument("--parent-pid", type=int, default=None)
    args = parser.parse_args(argv)
    if not 0 <= args.port <= 65535:
        parser.error("--port must be between 0 and 65535")

    settings = settings_from(args, dict(os.environ))
    # The tools this server runs have no use for the secret.
    os.environ.pop(SECRET_VARIABLE, None)
    if not settings.secret:
        log(f"no secret in {SECRET_VARIABLE}: only the program that starts this server may use it; not serving")
        return 2
    engine = Engine.create(settings)
    log(f"starting (python {sys.version.split()[0]}, pid {os.getpid()}, models {settings.models_dir or '-'}; "
        f"{describe(engine)}; memory budget {os.environ.get('QLM_MEM_BUDGET_GB', '-')} GB)")
    if settings.parent_pid is not None and settings.parent_pid > 0:
        threading.Thread(target=watch_parent, args=(settings.parent_pid,), daemon=True).start()
    threading.Thread(target=engine.warm_up, daemon=True).start()
    try:
        return serve(engine, settings.port)
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(main())
