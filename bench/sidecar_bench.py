#!/usr/bin/env python3
"""Voice-engine figures: cold start to first ping, synthesis speed (flite, espeak-ng),
transcription speed, and the word error rate of the engine's recognition of its own
flite narration (voices rms and slt) of a ~300-word passage.

    python3 bench/sidecar_bench.py [--runs N]

Starts the real server on free loopback ports, as the program does, under a virtual
environment's interpreter when one can be made (recognition then runs through the
/usr/bin/python3 helper, as on a user's machine).
"""

from __future__ import annotations

import argparse
import hmac
import json
import os
import re
import secrets
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
SERVER = ROOT / "sidecar" / "chatterbox_server.py"
sys.path.insert(0, str(SERVER.parent))
from qlm_voice_engine import protocol  # noqa: E402  (the handshake's two proofs)

PASSAGE = """\
The harbour town woke slowly on the first cold morning of autumn. Fishing boats rocked
against the stone wall, and the gulls circled above the market square, calling to one
another as the stalls were opened. Margaret walked down the narrow street with a basket
on her arm and a letter in her pocket that she had not yet found the courage to read.

She stopped at the bakery, where the smell of warm bread drifted through the open door.
The baker waved to her and asked whether her brother would be coming home before the
winter storms. She told him that nobody knew, because the ship had not written for many
weeks, and the last news from the northern coast had been brief and uncertain.

At the end of the pier she sat on a wooden bench and watched the water change colour as
the clouds moved across the sun. Children were throwing stones into the waves, and an
old man was mending a net with patient hands. She took the letter out, turned it over
twice, and finally broke the seal.

The handwriting was her brother's, careful and small, as it had always been. He wrote
that the voyage had been long and difficult, that two of the sailors had fallen ill,
and that the captain had decided to wait in a quiet bay until the weather improved. He
promised that he was safe, that he thought of home every evening, and that he would
bring her a blue scarf from the southern markets.

Margaret folded the letter and held it against her chest for a long moment. The wind
had grown stronger, and the boats were pulling at their ropes. She stood up, gathered
her basket, and walked back toward the town with a lighter step, already planning the
supper she would cook on the day the ship finally returned to the harbour.
"""


def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# The secret each server here is started with (the program gives every start its own).
SECRET = secrets.token_hex(32)


def exchange(port: int, request: dict, timeout: float = 3600.0) -> str:
    """The program's side: the handshake over SECRET, its proof, then the request."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        nonce = secrets.token_hex(16)
        s.sendall(json.dumps({"nonce": nonce}).encode() + b"\n")
        hello = b""
        while not hello.endswith(b"\n"):
            byte = s.recv(1)
            if not byte:
                return ""
            hello += byte
        answer = json.loads(hello)
        if not hmac.compare_digest(answer["proof"], protocol.engine_proof(SECRET, nonce)):
            raise RuntimeError("the server did not prove the secret")
        s.sendall(json.dumps({"auth": protocol.studio_auth(SECRET, answer["nonce"])}).encode() + b"\n"
                  + json.dumps(request).encode() + b"\n")
        chunks = []
        while True:
            data = s.recv(65536)
            if not data:
                break
            chunks.append(data)
    return b"".join(chunks).decode("utf-8")


def call(port: int, method: str, params: dict) -> dict:
    reply = json.loads(exchange(port, {"id": 1, "jsonrpc": "2.0", "method": method, "params": params}))
    if "error" in reply:
        raise RuntimeError(f"{method}: {reply['error']}")
    return reply["result"]


def start_server(python: str, models: Path, env: dict | None = None) -> tuple[subprocess.Popen, int, float]:
    """Starts a server; answers it, its port and the seconds from spawn to the first ping answer."""
    port = free_port()
    full_env = dict(os.environ, QLM_FFMPEG=shutil.which("ffmpeg") or "ffmpeg", QLM_ENGINE_SECRET=SECRET)
    full_env.pop("QLM_TTS_ENGINE", None)
    full_env.update(env or {})
    started = time.perf_counter()
    proc = subprocess.Popen([python, str(SERVER), "--port", str(port), "--models-dir", str(models),
                             "--parent-pid", str(os.getpid())],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            env=full_env)
    while True:
        try:
            if '"ok":true' in exchange(port, {"id": 1, "method": "ping"}, 0.5):
                return proc, port, time.perf_counter() - started
        except (OSError, ValueError):
            pass
        if proc.poll() is not None:
            raise RuntimeError("server exited during start")
        if time.perf_counter() - started > 30:
            proc.kill()
            raise RuntimeError("server did not answer within 30 s")
        time.sleep(0.005)


def stop(proc: subprocess.Popen) -> None:
    proc.terminate()
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def words_of(text: str) -> list[str]:
    return re.findall(r"[a-z']+", text.lower().replace("\u2019", "'"))


def word_error_rate(reference: list[str], hypothesis: list[str]) -> float:
    previous = list(range(len(hypothesis) + 1))
    for i, ref in enumerate(reference, 1):
        current = [i] + [0] * len(hypothesis)
        for j, hyp in enumerate(hypothesis, 1):
            current[j] = min(previous[j] + 1, current[j - 1] + 1, previous[j - 1] + (ref != hyp))
        previous = current
    return previous[-1] / max(1, len(reference))


def timed(fn):
    started = time.perf_counter()
    result = fn()
    return result, time.perf_counter() - started


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=5, help="repetitions for the start and speed figures")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="qlm-sidecar-bench-") as tmp:
        root = Path(tmp)
        models = root / "data" / "models"
        models.mkdir(parents=True)
        out = root / "out"
        out.mkdir()
        venv = root / "data" / "venv"
        made = subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", str(venv)],
                              capture_output=True).returncode == 0
        python = str(venv / "bin" / "python") if made else sys.executable
        print(f"interpreter: {python} ({'virtual environment' if made else 'this interpreter'})")
        print(f"passage: {len(PASSAGE.split())} words")

        # Cold start: spawn to the first answered health check.
        starts = []
        for _ in range(args.runs):
            proc, _, seconds = start_server(python, models)
            starts.append(seconds)
            stop(proc)
        print(f"cold start to first ping: median {statistics.median(starts) * 1000:.0f} ms "
              f"(min {min(starts) * 1000:.0f}, max {max(starts) * 1000:.0f}, {args.runs} runs)")

        proc, port, _ = start_server(python, models)
        try:
            engine = call(port, "status", {})["engine"]
            if engine != "flite":
                print(f"stock engine here is {engine!r}, not flite: skipping the flite figures")
            else:
                long_text = (PASSAGE + "\n\n") * 10
                for label, text in (("passage", PASSAGE), ("10 passages", long_text)):
                    speeds = []
                    for run in range(args.runs if label == "passage" else 1):
                        result, wall = timed(lambda: call(port, "synthesize", {
                            "text": text, "voice_name": "Narrator Warm", "reference_wav": None,
                            "model": "nano", "output_path": str(out / f"flite_{run}.wav")}))
                        speeds.append(result["duration_seconds"] / wall)
                    print(f"synthesis speed, flite, {label} ({result['duration_seconds']:.0f} s of audio): "
                          f"{statistics.median(speeds):.0f}x real time")

                for voice, stock_name in (("rms", "Narrator Neutral"), ("slt", "Narrator Warm")):
                    wav = out / f"wer_{voice}.wav"
                    synth = call(port, "synthesize", {"text": PASSAGE, "voice_name": stock_name,
                                                      "reference_wav": None, "model": "nano",
                                                      "output_path": str(wav)})
                    transcript, wall = timed(lambda: call(port, "transcribe", {"audio_path": str(wav)}))
                    if not transcript["ok"]:
                        print(f"transcription unavailable: {transcript['message']}")
                        break
                    wer = word_error_rate(words_of(PASSAGE), words_of(transcript["text"]))
                    print(f"word error rate, flite {voice}: {wer * 100:.1f} % "
                          f"({len(words_of(PASSAGE))} reference words); transcription speed "
                          f"{synth['duration_seconds'] / wall:.1f}x real time "
                          f"({synth['duration_seconds']:.0f} s of audio in {wall:.1f} s)")
        finally:
            stop(proc)

        espeak = shutil.which("espeak-ng")
        if espeak:
            tools = root / "espeak-only"
            tools.mkdir()
            os.symlink(espeak, tools / "espeak-ng")
            proc, port, _ = start_server(python, models, {"PATH": str(tools)})
            try:
                speeds = []
                for run in range(args.runs):
                    result, wall = timed(lambda: call(port, "synthesize", {
                        "text": PASSAGE, "voice_name": "Narrator Warm", "reference_wav": None,
                        "model": "nano", "output_path": str(out / f"espeak_{run}.wav")}))
                    speeds.append(result["duration_seconds"] / wall)
                print(f"synthesis speed, {result['engine']}, passage ({result['duration_seconds']:.0f} s of audio): "
                      f"{statistics.median(speeds):.0f}x real time")
                wav = out / f"espeak_0.wav"
            finally:
                stop(proc)
            proc, port, _ = start_server(python, models)
            try:
                transcript = call(port, "transcribe", {"audio_path": str(wav)})
                if transcript["ok"]:
                    wer = word_error_rate(words_of(PASSAGE), words_of(transcript["text"]))
                    print(f"word error rate, espeak-ng (for comparison): {wer * 100:.1f} %")
            finally:
                stop(proc)
        else:
            print("espeak-ng is not installed: no espeak-ng figures")
    return 0


if __name__ == "__main__":
    sys.exit(main())
