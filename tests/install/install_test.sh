#!/usr/bin/env bash
# Installs the build into a temporary prefix and starts the voice engine from the installed
# program (the engine's test mode, on a fresh data folder where the neural engine counts as
# installed). Usage: install_test.sh BUILD_DIR
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
app_id=com.tarnholt.quillmere

cmake --install "$build" --prefix "$prefix" >/dev/null
for f in bin/quillmere lib/quillmere/libqlm_window.so lib/quillmere/chatterbox_server.py \
  lib/quillmere/normalize_text.py "share/applications/$app_id.desktop" \
  "share/icons/hicolor/scalable/apps/$app_id.svg"; do
  [ -f "$prefix/$f" ] || { echo "FAIL: not installed: $f"; exit 1; }
done
# The server's package beside it: every module of the source tree.
for module in "$(dirname "$0")"/../../sidecar/qlm_voice_engine/*.py; do
  f="lib/quillmere/qlm_voice_engine/$(basename "$module")"
  cmp -s "$module" "$prefix/$f" || { echo "FAIL: not installed as in the source tree: $f"; exit 1; }
done
[ -x "$prefix/bin/quillmere" ] || { echo "FAIL: bin/quillmere is not executable"; exit 1; }

# A fresh home whose neural engine counts as installed (its interpreter is never run: the
# engine is started with Debian's python3 in its test mode).
home="$work/home"
data="$home/data/$app_id"
mkdir -p "$data/venv/bin"
printf '#!/bin/sh\nexit 1\n' >"$data/venv/bin/python"
chmod 755 "$data/venv/bin/python"
echo "host=/usr/bin/python3" >"$data/venv/.qlm-neural-ok"
echo "verified=now" >"$data/venv/.qlm-kokoro-ready"

invoke() {
  # Run from an unrelated folder, so nothing is found relative to the current one.
  (cd "$work" && env HOME="$home" XDG_DATA_HOME="$home/data" QLM_CREDENTIAL_STORE=memory \
    QLM_SIDECAR_PYTHON=/usr/bin/python3 QLM_TTS_ENGINE=mock \
    "$prefix/bin/quillmere" invoke "$@")
}
# The engine listens on the port the settings name: a free one per start, so neither an
# engine of another test nor the one started before (it outlives its program by a moment)
# can answer for it.
wake_on_a_free_port() {
  local settings
  settings="$(invoke get_settings | /usr/bin/python3 -c '
import json, socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); port = s.getsockname()[1]; s.close()
settings = json.load(sys.stdin); settings["sidecar_port"] = port
print(json.dumps({"settings": settings}))')"
  invoke update_settings "$settings" >/dev/null
  invoke wake_voice_engine
}
engine_of() { /usr/bin/python3 -c 'import json,sys; a=json.load(sys.stdin); print(a["tts_engine"], a["engine_starting"])'; }

answer="$(wake_on_a_free_port)"
said="$(printf '%s' "$answer" | engine_of)"
if [ "$said" != "mock False" ]; then
  echo "FAIL: the installed program did not start its voice engine: $answer"
  exit 1
fi

# The server it started is the installed copy: without its package, or without the script
# itself, no engine answers.
refused_without() {
  local name="$1"
  mv "$prefix/lib/quillmere/$name" "$work/$name"
  answer="$(wake_on_a_free_port)"
  said="$(printf '%s' "$answer" | engine_of)"
  mv "$work/$name" "$prefix/lib/quillmere/$name"
  if [ "$said" = "mock False" ]; then
    echo "FAIL: an engine started without the installed $name: $answer"
    exit 1
  fi
}
refused_without qlm_voice_engine
refused_without chatterbox_server.py

if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$prefix/share/applications/$app_id.desktop"
else
  echo "desktop-file-validate not installed: desktop entry check skipped"
fi
echo "install layout: ok"
