"""The voice engine itself: its settings from the command line and environment, which
producers of speech exist on this machine, the four methods ("ping", "status", "synthesize"
and "transcribe") and the server's start (main), which chatterbox_server.py runs."""

from __future__ import annotations

import argparse
import importlib
import os
import subprocess
import sys
import tempfile
import threading
import time
import wave
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable

from .mock_tone import mock_synthesize, mock_transcribe
from .neural import ChatterboxAdapter, KokoroAdapter, NeuralAdapter, QwenAdapter, torch_device
from .protocol import (CLONING_UNAVAILABLE, INVALID_PARAMS, SECRET_VARIABLE, RpcError, checked_input_path,
                       checked_output_path, param, serve)
from .recognition import Recognizer, asr_pool_main
from .shared import log, run_tool, tail
from .stock_voices import ToolEngine, find_stock_engines, stock_voice_key

DEFAULT_PORT = 18765

# The program waits up to 1 h for a transcription; this only catches a conversion that hangs.
FFMPEG_TIMEOUT_S = 1800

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
        text = param(params, "text", (str,), True)
        voice_name = param(params, "voice_name", (str,), False, "")
        reference = param(params, "reference_wav", (str,), False)
        param(params, "model", (str,), False, "")
        out = checked_output_path(param(params, "output_path", (str,), True), self.settings.folders())
        temperature = param(params, "temperature", (int, float), False)
        seed = param(params, "seed", (int,), False)
        param(params, "section_gate", (bool,), False)
        if seed is not None and seed < 0:
            raise RpcError(INVALID_PARAMS, "parameter seed must not be negative")
        if reference is not None:
            checked_input_path(reference, "reference_wav", self.settings.folders())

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
        audio = checked_input_path(param(params, "audio_path", (str,), True), "audio_path",
                                    self.settings.folders())
        if not param(params, "progress", (bool,), False, False):
            progress = None
        # What the audio should say (the narration's prepared text): heard with its own model.
        expected = param(params, "expected_text", (str,), False)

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
                              + (tail(result.stderr) or f"exit status {result.returncode}"), "pocketsphinx")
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
