"""Speech recognition: pocketsphinx, in this interpreter or under /usr/bin/python3.

A recording is cut into pieces in its pauses; the recognition helper (the entry script run
with `--asr-pool`, kept running once started) hears the pieces at once, each in a child
forked from one loaded decoder, told what text to expect when the request gives one; the
server's pool hands it pieces and tells progress as they finish, and the pieces' words are
joined on the recording's time line."""

from __future__ import annotations

import array
import hashlib
import json
import math
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import wave
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, Callable

from .expected_text import (EXPECT_GENERAL_WORDS, EXPECT_MAX_PRONOUNCED, commonest_words, expected_language_model,
                            expected_segments, expected_tokens, pronounce_with_flite, read_trie_unigrams)
from .shared import log, run_tool

# The program waits up to 1 h for a transcription; this bounds the wait for one recording's
# pieces and only catches hangs.
ASR_WORKER_TIMEOUT_S = 3500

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
# How many models of expected texts the recognition helper keeps loaded.
EXPECT_MAX_MODELS = 8
DEBIAN_PYTHON = "/usr/bin/python3"
# The entry script beside this package, which the recognition helper is run as.
ENTRY_SCRIPT = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "chatterbox_server.py")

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
        proc = subprocess.Popen([self.python, ENTRY_SCRIPT, "--asr-pool", str(self.workers)],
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
