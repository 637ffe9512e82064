"""The stock voices: flite, else espeak-ng, run once per piece of text (fed through a file,
never as arguments) and the pieces joined into one WAV. A seeded take is read at a slightly
different pace and a temperature widens or narrows the pitch, so retakes differ."""

from __future__ import annotations

import os
import shutil
import tempfile
import wave
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

from .shared import run_tool, split_for_speech, tail

# Each tool run works on one bounded piece, so this only catches hangs.
TOOL_PIECE_TIMEOUT_S = 900
# Characters of text handed to a speech tool in one run.
FLITE_PIECE_CHARS = 3000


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
                        f"{tail(result.stderr) or 'exit status ' + str(result.returncode)}")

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
