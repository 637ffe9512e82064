"""The voice engine that chatterbox_server.py starts, a module per job:

engine         the settings, the producers found on this machine, the four methods, main
protocol       the loopback wire: handshake and proof, request lines and their limits,
               parameter and path checks, answers, the accept loop
stock_voices   flite and espeak-ng
neural         the neural speech adapters (Chatterbox, Qwen3-TTS, Kokoro)
recognition    pocketsphinx: pieces, the recognition helper (--asr-pool) and its pool
expected_text  the language model of the text a recording should say
mock_tone      the test mode's tone and its transcript
shared         the log, tool runs, WAV writing, text pieces for speech

Standard library only; modules import one another within the package, never the entry
script, and the recognition helper runs the entry script again (recognition.ENTRY_SCRIPT).
"""
