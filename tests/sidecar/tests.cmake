# Voice-engine server and text-normalisation script: Python unittest, run by Debian's
# interpreter (the one that can also load the recognizer).
add_test(NAME sidecar_py
  COMMAND /usr/bin/python3 -m unittest discover -s ${CMAKE_SOURCE_DIR}/tests/sidecar -p "*_test.py")
set_tests_properties(sidecar_py PROPERTIES TIMEOUT 900)
