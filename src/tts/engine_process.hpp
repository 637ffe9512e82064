#pragma once
// The voice-engine server as a child process: whether it is installed, where its script
// is, which interpreter runs it, its command line and environment, starting it and
// waiting until it answers, and the warm start at launch.
// Every engine user: resolve the script path, lock the handle, ensure_voice_engine, make
// the requests, unlock.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/state.hpp"
#include "tts/engine_handle.hpp"

namespace qlm {

namespace fs = std::filesystem;

inline constexpr const char* kEngineStillStarting =
    "The voice engine is still starting — this can take a minute after launch.";
// A child that exited while it was probed, twice over.
inline constexpr const char* kEngineStoppedAtStart =
    "The voice engine stopped as soon as it started. The file logs/voice-engine.log in the studio's data folder "
    "says why; if it keeps happening, install the voice engine again from Settings.";

// The variable of the child's environment that carries the secret of this start.
inline constexpr const char* kEngineSecretVariable = "QLM_ENGINE_SECRET";

// True when the data folder's venv holds both bin/python and the installer's marker
// .qlm-neural-ok (regular files, links followed).
bool neural_engine_installed(const fs::path& data_dir);

// The engine's stock form on this platform: Debian's /usr/bin/python3 with the packages
// scripts/install-deps brings, flite (the stock voices, on PATH) and python3-pocketsphinx
// (the recogniser, importable by that interpreter). Answers that interpreter when all are
// present. File checks only: the report asks this every few seconds.
std::optional<fs::path> stock_engine_interpreter();

// An engine can be started: the neural one (neural_engine_installed) or the stock form
// (stock_engine_interpreter), which speaks and recognises but cannot clone. The warm start,
// wake_voice_engine and the report go by this; neural_engine_installed keeps meaning the
// virtual environment the installer builds.
bool voice_engine_installed(const fs::path& data_dir);

// The server script, chatterbox_server.py among the program's private files (see
// util/tools.hpp): the build tree and an installation place it alike.
fs::path voice_engine_script_path();

// The interpreter for the server: QLM_SIDECAR_PYTHON (non-blank, a regular file), the
// data folder's venv, ./sidecar/.venv, ../sidecar/.venv, the stock form's /usr/bin/python3
// (another python3 earlier on PATH cannot load the distribution's recogniser), python3 or
// python on PATH, or the bare "python3".
std::string choose_engine_interpreter();

// The accelerator memory ratios (high, low) for a machine with `memory_bytes` installed.
std::pair<double, double> accelerator_memory_ratios(uint64_t memory_bytes);

// PATH for the child: `folder` before the inherited value. An empty folder (a bare tool
// name) adds nothing, so the child never gets an entry meaning its working folder; a
// folder holding ':' cannot be joined and leaves the inherited value.
std::optional<std::string> prepend_path(const std::string& folder, const std::optional<std::string>& inherited);

// The variables added to or replacing the inherited environment of the child.
std::map<std::string, std::string> engine_environment();

// The child's argument list: interpreter, script, --port (`port`), --models-dir,
// --parent-pid.
std::vector<std::string> engine_command(const std::string& interpreter, const fs::path& script,
                                        const VoiceEngineHandle& handle, uint16_t port);

// True when a listener could take 127.0.0.1:`port` now (a bind there succeeds).
bool loopback_port_free(uint16_t port);
// A loopback port the system hands out now; none when it hands out none.
std::optional<uint16_t> spare_loopback_port();

// Polls the engine's child without blocking: Running, Exited (its exit now recorded and
// the process reaped; also when there is no child or it was reaped before) or Unknown
// (the poll itself failed).
ChildState poll_engine_child(VoiceEngineHandle& handle) REQUIRES(handle.lock);

// Makes sure the engine answers its health check, starting it when needed (40 probes,
// 150 ms apart) with a fresh secret in its environment (kEngineSecretVariable), kept in
// the handle. A start goes on the set port, or on a spare one when another program holds
// that (the handle's note says so); a child that exits while probed is started once more,
// then the call fails with kEngineStoppedAtStart. A child that answered before and stays
// silent through the handle's answer window is stuck: it is stopped and the call fails
// with kEngineDoesNotAnswer (the next call starts another). Other failures:
// kEngineStillStarting (child kept), Io when the interpreter cannot be started. A failure
// is kept as the handle's start problem for the report, a success clears it.
Status ensure_voice_engine(VoiceEngineHandle& handle, const fs::path& script) REQUIRES(handle.lock);

// The launch thread's body: when an engine is installed (voice_engine_installed), lock the
// handle and ensure it runs; any outcome is dropped.
void warm_voice_engine_on_launch(AppState& state);

}  // namespace qlm
