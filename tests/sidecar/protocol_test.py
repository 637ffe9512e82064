"""The wire (qlm_voice_engine/protocol.py) of a running server: the handshake and the proof of
the secret, request lines and their limits, parameter and path checks, answers, and what
connections of programs without the secret may cost."""

from __future__ import annotations

import json
import secrets
import select
import socket
import threading
import time
import unittest
from pathlib import Path

from server_fixture import (ROOT, SENTENCE, ServerCase, call, exchange, exchange_without_handshake, open_session,
                            proof_line, proven_exchange, read_line, read_to_close)

from qlm_voice_engine import protocol


class WireTest(ServerCase):
    """The server as installed here (flite voices), spoken to over its port."""

    def test_ping_answers_the_programs_health_check_line(self):
        reply = exchange(self.port, {"id": 1, "method": "ping"})
        self.assertIn('"ok":true', reply)
        self.assertIn('"result"', reply)

    def test_a_client_without_the_secret_gets_nothing_and_nothing_is_written(self):
        target = self.out / "stranger.wav"
        request = {"id": 1, "jsonrpc": "2.0", "method": "synthesize",
                   "params": {"text": "Hello.", "voice_name": "Narrator Warm", "output_path": str(target)}}
        line = (json.dumps(request) + "\n").encode()
        self.assertEqual(exchange_without_handshake(self.port, line), "", "no handshake")
        self.assertEqual(exchange_without_handshake(self.port, b'{"id":1,"method":"ping"}\n'), "")
        self.assertEqual(exchange(self.port, line), "", "handshake, then no proof")
        forged = {**request, "auth": protocol.studio_auth("another secret", "0" * 32)}
        self.assertEqual(exchange(self.port, (json.dumps(forged) + "\n").encode()), "", "a proof under another secret")
        forged_proof = (json.dumps({"auth": protocol.studio_auth("another secret", "0" * 32)}) + "\n").encode()
        self.assertEqual(exchange(self.port, forged_proof + line), "", "a proof line under another secret")
        self.assertEqual(exchange(self.port, line.replace(b"synthesize", b"transcribe")), "")
        self.assertFalse(target.exists())
        self.assertIn("refused a request without the program's proof", self.server.log())

    def test_a_client_that_does_not_hold_the_secret_cannot_check_the_servers_proof(self):
        with self.assertRaises(AssertionError):
            exchange(self.port, {"id": 1, "method": "ping"}, secret="a guess")

    def test_output_path_must_be_an_absolute_wav_path_inside_the_studios_folders(self):
        (self.out / "link").symlink_to(ROOT)  # a folder outside, reached through a link
        outside = [str(ROOT / "never.wav"), str(self.out / "link" / "never.wav"), str(self.out / ".." / ".." / ".." /
                                                                                       "never.wav")]
        for path in ("relative/out.wav", str(self.out / "notes.txt"), str(self.out / "x.wav\u0000.sh"), "", *outside):
            with self.subTest(path=path):
                reply = call(self.port, "synthesize", {"text": "Hello.", "voice_name": "Narrator Warm",
                                                       "reference_wav": None, "model": "nano", "output_path": path})
                self.assertEqual(reply["error"]["code"], protocol.INVALID_PARAMS)
        self.assertFalse((self.out / "notes.txt").exists())
        self.assertFalse((ROOT / "never.wav").exists())

    def test_files_outside_the_studios_folders_are_never_read(self):
        outside = ROOT / "sidecar" / "chatterbox_server.py"
        reply = call(self.port, "transcribe", {"audio_path": str(outside)})
        self.assertEqual(reply["error"]["code"], protocol.INVALID_PARAMS)
        self.assertIn("outside the studio's data and temporary folders", reply["error"]["message"])
        reply = self.synth(SENTENCE, "clone-outside.wav", "My Voice", reference_wav=str(outside))
        self.assertEqual(reply["error"]["code"], protocol.INVALID_PARAMS)
        self.assertFalse((self.out / "clone-outside.wav").exists())

    def test_malformed_requests_get_json_rpc_errors(self):
        cases = [
            ({"id": 1}, protocol.INVALID_REQUEST, 1),
            ({"id": 1, "method": 7}, protocol.INVALID_REQUEST, 1),
            ({"id": {"x": 1}, "method": "ping"}, protocol.INVALID_REQUEST, None),
            ({"id": 5, "jsonrpc": "1.0", "method": "ping"}, protocol.INVALID_REQUEST, 5),
            ({"id": "a", "jsonrpc": "2.0", "method": "speak", "params": {}}, protocol.METHOD_NOT_FOUND, "a"),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize", "params": ["hi"]}, protocol.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize", "params": {"output_path": "/tmp/a.wav"}},
             protocol.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize", "params": {"text": 5, "output_path": "/tmp/a.wav"}},
             protocol.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize",
              "params": {"text": "a", "output_path": "/tmp/a.wav", "seed": True}}, protocol.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "synthesize",
              "params": {"text": "a", "output_path": "/tmp/a.wav", "seed": -1}}, protocol.INVALID_PARAMS, 1),
            ({"id": 1, "jsonrpc": "2.0", "method": "transcribe", "params": {}}, protocol.INVALID_PARAMS, 1),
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
            (b"this is not json", protocol.PARSE_ERROR),
            (b"\xff\xfe{}", protocol.PARSE_ERROR),
            (b"[]", protocol.INVALID_REQUEST),
            (b'[{"id":1,"method":"ping"}]', protocol.INVALID_REQUEST),
            (b"42", protocol.INVALID_REQUEST),
            (b"[" * deep + b"]" * deep, protocol.INVALID_REQUEST),
            (b'{"id":1,"method":"ping","params":{"a":' + b"[" * deep + b"]" * deep + b"}}", protocol.INVALID_REQUEST),
            (b'{"id":1,"method":"ping","params":{"a":' + b"{\"b\":" * deep + b"1" + b"}" * deep + b"}}",
             protocol.INVALID_REQUEST),
        ]
        for line, code in cases:
            with self.subTest(line=line[:40]):
                reply = json.loads(proven_exchange(self.port, line + b"\n"))
                self.assertEqual((reply["error"]["code"], reply["id"]), (code, None), reply)
        # Brackets inside strings are text, and nesting up to the bound is parsed.
        text = "[" * deep
        nested = {"a": 1}
        for _ in range(protocol.MAX_JSON_DEPTH - 3):  # with the request and its params: the bound exactly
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
                for _ in range(protocol.MAX_CONNECTIONS + extra)]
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


if __name__ == "__main__":
    unittest.main()
