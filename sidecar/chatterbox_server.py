#!/usr/bin/env python3
"""Quillmere voice engine: speech synthesis and recognition behind a loopback JSON-RPC port.

The desktop program starts this script as a child process:

    python chatterbox_server.py --port N --models-dir DIR --parent-pid PID

with a secret of that start in the environment (QLM_ENGINE_SECRET), and sends one
JSON-RPC 2.0 request line per TCP connection to 127.0.0.1:N, after a handshake over the
secret; the server answers one JSON text and closes the connection. Methods: "ping",
"status", "synthesize" and "transcribe". Standard library only, so it runs under any
Python 3.10+ (a distribution's /usr/bin/python3 or the engine's virtual environment);
neural engines are used only when their packages import.

The program finds this file by its name among its private files; the work is done by the
package qlm_voice_engine beside it (its __init__ lists a module per job), which this file
puts first on the import path, so it is found whatever the interpreter's path settings. The
same file doubles as the recognition helper (`--asr-pool`), run as a child process by an
interpreter that can load pocketsphinx (/usr/bin/python3 when the server runs elsewhere).
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from qlm_voice_engine.engine import main  # noqa: E402

if __name__ == "__main__":
    sys.exit(main())
