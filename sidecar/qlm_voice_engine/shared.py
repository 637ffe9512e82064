"""What several parts of the voice engine share: the log (standard error, which the program
keeps as voice-engine.log), runs of outside tools, writing a mono WAV, and cutting text into
the pieces a speech tool or model is handed at once."""

from __future__ import annotations

import array
import os
import re
import struct
import subprocess
import sys
import time
from pathlib import Path
from typing import Any


def log(message: str) -> None:
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    try:
        sys.stderr.write(f"[{stamp}] voice-engine: {message}\n")
        sys.stderr.flush()
    except (OSError, ValueError):
        pass


def run_tool(argv: list[str], timeout: float, stdin: Any = subprocess.DEVNULL) -> subprocess.CompletedProcess:
    return subprocess.run(argv, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=timeout, check=False)


def tail(data: bytes, lines: int = 4) -> str:
    text = data.decode("utf-8", "replace").strip().splitlines()
    return " | ".join(text[-lines:])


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
