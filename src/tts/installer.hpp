#pragma once
// Installing the neural voice engine into the data folder: the memory and disk check, a
// Python 3.10-3.13 (the machine's, else a portable one checked against its SHA-256), the
// virtual environment `venv`, the engine's packages through pip, the stock Kokoro voices,
// the markers that make the engine count as installed, and the engine's restart. Every
// step goes to `neural-engine-install.log` in the data folder.
//
// Addresses can be pointed elsewhere (tests point them at loopback):
//   QLM_PIP_INDEX_URL            the package index pip uses (given to pip as PIP_INDEX_URL)
//   QLM_SPACY_MODEL_URL          the en_core_web_sm 3.8.0 wheel
//   QLM_MODEL_HUB_URL            the model hub the Python packages fetch from (HF_ENDPOINT)
//   QLM_PORTABLE_PYTHON_URL      the portable Python archive
//   QLM_PORTABLE_PYTHON_SHA256   its digest (hex)
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.hpp"
#include "util/error.hpp"
#include "db/state.hpp"
#include "util/fd.hpp"
#include "util/json.hpp"

namespace qlm {

namespace fs = std::filesystem;


inline constexpr const char* kInstallLogName = "neural-engine-install.log";
inline constexpr const char* kNeuralMarker = ".qlm-neural-ok";
inline constexpr const char* kKokoroMarker = ".qlm-kokoro-ready";

// Answered when an install (or the background stock-voice add) is already building the
// environment, in this process or another.
inline constexpr const char* kInstallAlreadyRunning =
    "The neural voice engine is already being installed. Wait for that install to finish, then try again.";


// The install log, opened for appending (created with its folders when missing). Holding
// it exclusively (try_hold) is what keeps two installs out of one environment.
class InstallLog {
 public:
  static Result<InstallLog> open(const fs::path& data_dir);
  InstallLog(InstallLog&&) noexcept = default;
  InstallLog& operator=(InstallLog&&) = delete;
  InstallLog(const InstallLog&) = delete;
  // One line "[YYYY-MM-DDTHH:MM:SSZ] TEXT\n" in one write; a failed write is dropped.
  void append(const std::string& line) const;
  // Takes the environment for this holder without waiting; false when another holder
  // (this process or another) has it. Released when the log is closed.
  bool try_hold();

 private:
  explicit InstallLog(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// What the Python side fetches from, for pip and for the model hub client: the
// configuration's QLM_PIP_INDEX_URL as PIP_INDEX_URL and QLM_MODEL_HUB_URL as HF_ENDPOINT,
// each when set and not empty. The installer's steps run with these added.
std::map<std::string, std::string> step_environment(const Config& config);

// One named step: logs "== NAME", runs the program (no input, output captured, ENV_SET added
// to the inherited environment), logs its standard output then standard error line by line,
// and on a failed exit answers "NAME failed: " + the last six lines of standard error joined
// with " | ". A program that cannot be started is an Io error.
Status run_logged_step(const InstallLog& log, const std::string& name, const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env_set = {});

// The version a Python interpreter reports for --version, as (major, minor); nullopt when it
// cannot be run or says something else.
std::optional<std::pair<unsigned, unsigned>> python_version(const std::string& interpreter);

// True when a portable Python can be fetched: its published digest is known for this
// platform (or given in the configuration's QLM_PORTABLE_PYTHON_SHA256). Without one nothing
// is downloaded.
bool portable_python_offered(const Config& config);

struct HostPython {
  std::string interpreter;  // the candidate as listed (a bare name is run through PATH)
  unsigned major = 3;
  unsigned minor = 0;
};
// Debian's /usr/bin/python3 first, then python3.12, 3.13, 3.11 and 3.10 on PATH and in
// /usr/local/bin.
std::vector<std::string> host_python_candidates();
// The first candidate that is Python 3.10 to 3.13 and can build a virtual environment (its
// venv and ensurepip modules are there: an interpreter without Debian's python3-venv, or
// a version shim pointing nowhere, does not count). None when the configuration says
// QLM_IGNORE_HOST_PYTHON is set.
std::optional<HostPython> find_host_python(const Config& config,
                                           const std::vector<std::string>& candidates = host_python_candidates());

// The stock-voice step into an existing environment: installs kokoro and its dependencies,
// fetches its voices, then writes venv/.qlm-kokoro-ready. Fails with the failing step's text
// or a file error. The steps fetch from the configuration's mirrors (step_environment) and
// QLM_SPACY_MODEL_URL.
Status install_kokoro(const fs::path& data_dir, const InstallLog& log, const Config& config);

struct InstallOptions {
  bool warm_model = true;                   // fetch the voice model ahead of first use
  std::optional<MachineReadings> readings;  // measured when absent
};

// The install_neural_engine command: checks the machine, finds or fetches Python, builds or
// reuses venv, installs the package set that the state's configuration (QLM_TTS_ENGINE) chooses, writes the marker,
// warms the model and restarts the engine. Answers the sentence for the user. Refused with
// kInstallAlreadyRunning while another install holds the environment.
// Blocks the calling thread for the whole install; takes the engine lock only for the restart.
Result<std::string> install_neural_engine(AppState& state, const InstallOptions& options = {});

// The SHA-256 of a file as lower-case hex; Io error when it cannot be read.
Result<std::string> sha256_file_hex(const fs::path& file);

}  // namespace qlm
