"""The voice engine's wire: one JSON-RPC 2.0 request per loopback TCP connection.

Any local program can reach the port, so each connection opens with a handshake over the
secret of this start (QLM_ENGINE_SECRET, see serve_connection): the server proves it to the
program before the program sends anything, and reads a request only after a short line that
carries the program's proof. Until then a connection is read a short line at a time under a
short timeout; a proven request line may be long (MAX_REQUEST_BYTES) but never nested deeper
than MAX_JSON_DEPTH. The answer is one JSON text, after any progress lines of a
transcription, and the connection is closed. Paths in requests are used only inside the
program's data folder (the parent of the models folder) and the temporary folder
(checked_output_path, checked_input_path)."""

from __future__ import annotations

import hashlib
import hmac
import json
import os
import re
import secrets
import socket
import threading
import time
from pathlib import Path
from typing import TYPE_CHECKING, Any, Callable

from .shared import log

if TYPE_CHECKING:
    from .engine import Engine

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

# JSON-RPC error codes.
PARSE_ERROR = -32700
INVALID_REQUEST = -32600
METHOD_NOT_FOUND = -32601
INVALID_PARAMS = -32602
INTERNAL_ERROR = -32603
CLONING_UNAVAILABLE = -32001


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


def param(params: dict, name: str, kinds: tuple, required: bool, default: Any = None) -> Any:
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


def checked_output_path(raw: str, folders: list[str]) -> Path:
    path = _checked_path(raw, "output_path", folders)
    if path.suffix.lower() != ".wav":
        raise RpcError(INVALID_PARAMS, "output_path must name a .wav file")
    return path


def checked_input_path(raw: str, name: str, folders: list[str]) -> Path:
    return _checked_path(raw, name, folders)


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
