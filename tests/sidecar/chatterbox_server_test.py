"""The entry script the program starts (sidecar/chatterbox_server.py): it finds the engine's
package beside itself, whatever the interpreter puts on the import path."""

from __future__ import annotations

import sys
import tempfile
import unittest
from pathlib import Path

from server_fixture import Server, call


class EntryScriptTest(unittest.TestCase):
    def test_the_server_starts_under_an_isolated_interpreter(self):
        # -I leaves the script's own folder off the import path, as PYTHONSAFEPATH does.
        with tempfile.TemporaryDirectory() as tmp:
            srv = Server(Path(tmp), [sys.executable, "-I"], {"QLM_TTS_ENGINE": "mock"})
            try:
                self.assertEqual(call(srv.port, "status")["result"]["engine"], "mock")
            finally:
                srv.stop()


if __name__ == "__main__":
    unittest.main()
