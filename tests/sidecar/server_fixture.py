"""The voice-engine server started as the program starts it, and the program's side of its
wire: shared by the tests of the engine's modules (the *_test.py files beside it)."""

from __future__ import annotations

import hmac
import json
import os
import secrets
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SERVER = ROOT / "sidecar" / "chatterbox_server.py"
# The engine's package, imported by the tests as the server imports it.
sys.path.insert(0, str(SERVER.parent))
from qlm_voice_engine import protocol  # noqa: E402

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
    if not hmac.compare_digest(hello["proof"], protocol.engine_proof(secret, nonce)):
        s.close()
        raise AssertionError("the server did not prove the secret")
    return s, protocol.studio_auth(secret, hello["nonce"])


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
                         "QLM_MEM_BUDGET_GB": "8", protocol.SECRET_VARIABLE: SECRET,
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
