"""The test mode (QLM_TTS_ENGINE=mock): a tone of plausible length that carries its text in
the WAV's comment, and a transcript that gives that text back, word by word over the tone."""

from __future__ import annotations

import array
import math
import struct
import wave
from pathlib import Path

from .shared import write_wav_pcm16

MOCK_SECONDS_PER_WORD = 0.35
MOCK_MIN_SECONDS = 1.0
MOCK_MAX_SECONDS = 120.0
MOCK_SAMPLE_RATE = 22050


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
