/*
 * Builds the data folder's Python environment for the neural voice engine and then restarts the
 * engine on it. An install checks the machine, takes a lock on the log file, picks a host Python
 * or fetches a portable one, creates the venv, and runs each pip, check and download command as a
 * logged child process. The first failed step ends the install with that command's last error
 * lines, except for Kokoro and the model warm-up, which are only logged. A marker file in the venv
 * is removed before the packages change and written back after the engine has imported, so its
 * presence stands for a finished install.
 */
#include "tts/installer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>

#include "platform/machine.hpp"
#include "tts/engine_process.hpp"
#include "util/files.hpp"
#include "util/http.hpp"
#include "util/number_text.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"
#include "util/paths.hpp"
#include "util/process.hpp"
#include "util/time.hpp"
#include "util/tools.hpp"

namespace qlm {
namespace {

constexpr std::chrono::seconds kPortableDownloadTimeout{900};

// The portable CPython of the release the installer is pinned to; the digest is the one
// published with that release, per platform. A platform without a known digest never
// unpacks a download.
constexpr const char* kPortablePythonRelease = "20260901";
// Version and release both go into the download's file name, so changing either one calls for new
// digests in the table below.
constexpr const char* kPortablePythonVersion = "3.12.14";
struct PortableDigest {
  const char* triple;
  const char* sha256;
};
constexpr PortableDigest kPortableDigests[] = {
    {"x86_64-unknown-linux-gnu", ""},
    {"aarch64-unknown-linux-gnu", ""},
};

// The wheel is for spaCy 3.8, which fits the "spacy>=3.7,<3.9" range in install_kokoro; change the
// two together.
constexpr const char* kSpacyModelUrl =
    "https://github.com/explosion/spacy-models/releases/download/en_core_web_sm-3.8.0/"
    "en_core_web_sm-3.8.0-py3-none-any.whl";

// Shown when a download was attempted and failed; the cause is added in parentheses after it.
constexpr const char* kPortablePythonFailure =
    "The neural voice engine needs a Python runtime, and this computer has none the app can use. It will normally "
    "fetch one itself (about 25 MB); if that failed, check the network connection and try again. Narration keeps "
    "working with the system voice in the meantime.";

constexpr const char* kNoPythonFailure =
    "The neural voice engine needs Python 3.10 to 3.13 with its venv module, and this computer has none the app can "
    "use. Install Debian's python3 and python3-venv packages (sudo apt install python3 python3-venv) and try again; "
    "a portable Python is downloaded only when its published digest is given. Narration keeps working with the "
    "stock voices in the meantime.";

// Debian ships ensurepip in a package apart from python3, so an interpreter can have venv and
// still be unable to build an environment with pip in it. Both modules are looked up without being
// imported, and the exit status carries the answer.
constexpr const char* kVenvProbe =
    "import importlib.util as u, sys; sys.exit(0 if u.find_spec('venv') and u.find_spec('ensurepip') else 1)";

// Importing perth can succeed while PerthImplicitWatermarker is left as None, which would only
// show once speech is made. The assert turns that into a failed install step.
constexpr const char* kChatterboxCheck =
    "import torch, torchaudio; from chatterbox.tts import ChatterboxTTS; import perth; "
    "assert getattr(perth, 'PerthImplicitWatermarker', None) is not None, 'perth watermarker unavailable'; "
    "print('ok', torch.__version__)";
constexpr const char* kQwenCheck = "from qwen_tts import Qwen3TTSModel; print('ok qwen3-tts')";
// Loading on the CPU fills the weight cache on machines without an accelerator too.
constexpr const char* kChatterboxWarm =
    "from chatterbox.tts import ChatterboxTTS; ChatterboxTTS.from_pretrained(device='cpu'); print('weights cached')";
constexpr const char* kQwenWarm = "from qwen_tts import Qwen3TTSModel; print('qwen import ok')";

const char* const kKokoroVoices[] = {"af_heart", "am_michael", "bf_emma", "bm_george"};

// eSpeak is switched off before kokoro loads: its fallback would speak words the stock
// voices cannot, in a different voice.
std::string kokoro_script() {
  // Builds the items of a Python list literal: 'voices/af_heart.pt','voices/am_michael.pt' and so
  // on. The names are not escaped, so one holding a quote would break the script.
  std::string voices;
  for (const char* v : kKokoroVoices) {
    if (!voices.empty()) voices += ",";
    voices += std::string("'voices/") + v + ".pt'";
  }
  return "import os, sys, types\n"
         "espeak = types.ModuleType('misaki.espeak')\n"
         "class _Disabled:\n"
         "    def __init__(self, *args, **kwargs):\n"
         "        raise RuntimeError('disabled')\n"
         "class EspeakFallback(_Disabled):\n"
         "    pass\n"
         "class EspeakG2P(_Disabled):\n"
         "    pass\n"
         "espeak.EspeakFallback = EspeakFallback\n"
         "espeak.EspeakG2P = EspeakG2P\n"
         "sys.modules['misaki.espeak'] = espeak\n"
         "import nltk\n"
         "nltk_dir = os.path.join(sys.prefix, 'nltk_data')\n"
         "os.makedirs(nltk_dir, exist_ok=True)\n"
         "for package in ('cmudict', 'averaged_perceptron_tagger', 'averaged_perceptron_tagger_eng'):\n"
         "    nltk.download(package, download_dir=nltk_dir, quiet=True)\n"
         "os.environ['NLTK_DATA'] = nltk_dir\n"
         "from kokoro import KPipeline\n"
         "import g2p_en, spacy\n"
         "spacy.load('en_core_web_sm')\n"
         "from huggingface_hub import hf_hub_download\n"
         "for name in ['config.json', 'kokoro-v1_0.pth', " +
         voices +
         "]:\n"
         "    hf_hub_download(repo_id='hexgrad/Kokoro-82M', filename=name)\n"
         "print('kokoro ready')\n";
}

// A configured value that is set and not empty.
std::optional<std::string> set_value(const std::optional<std::string>& v) {
  // An empty setting counts as unset, so the callers fall back to their defaults instead of using
  // an empty address or digest.
  if (!v || v->empty()) return std::nullopt;
  return v;
}

bool chatterbox_set(const Config& config) {
  // An unset or undecodable engine name means Chatterbox. The comparison is exact, so another
  // valid text, even one that differs only in letter case, selects the Qwen branch of the install.
  if (!config.tts_engine || !is_valid_utf8(*config.tts_engine)) return true;
  return *config.tts_engine == "chatterbox";
}

std::string spacy_model_url(const Config& config) { return set_value(config.spacy_model_url).value_or(kSpacyModelUrl); }

std::string portable_python_url(const Config& config) {
  // A configured address replaces the whole URL, not just the host. The digest is configured
  // separately, so an address that serves a different archive needs its own digest set as well, or
  // the check in fetch_portable_python rejects it. The built address holds the release twice, as
  // the folder and again in the file name after the version.
  if (auto url = set_value(config.portable_python_url)) return *url;
  return std::string("https://github.com/astral-sh/python-build-standalone/releases/download/") +
         kPortablePythonRelease + "/cpython-" + kPortablePythonVersion + "+" + kPortablePythonRelease + "-" +
         std::string(tool_target_triple()) + "-install_only.tar.gz";
}

std::string portable_python_sha256(const Config& config) {
  // A configured digest wins over the table. An empty answer means that none is known:
  // portable_python_offered then says no, and fetch_portable_python refuses before it downloads.
  if (auto digest = set_value(config.portable_python_sha256)) return *digest;
  for (const auto& d : kPortableDigests)
    if (tool_target_triple() == d.triple) return d.sha256;
  return {};
}

// Lines as the tools wrote them: split at line feeds, a carriage return before one
// dropped, no empty line after a final line feed.
std::vector<std::string> output_lines(const std::string& raw) {
  std::vector<std::string> lines;
  const std::string s = utf8_lossy(raw);
  // The lines are copied into strings of their own because the views point into the local s, which
  // is gone after the return.
  for (std::string_view line : text_lines(s)) lines.emplace_back(line);
  return lines;
}

std::string lower_ascii(std::string s) {
  // sha256_file_hex writes lower-case digits, so a configured digest such as "AB12" has to become
  // "ab12" before the two are compared.
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// GETs the address into `destination` (created or truncated); the client's own text on failure.
Status download_to_file(const std::string& url, const fs::path& destination) {
  // Truncating matters because an earlier attempt may have left a partial archive under the same
  // name.
  UniqueFd file(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!file) return fail(AppError::io(errno));
  http::DownloadOptions options;
  options.timeout = kPortableDownloadTimeout;
  auto got = http::download_to_fd(url, file.get(), options);
  // Closed by hand rather than by the destructor, since a delayed write error may only show up
  // here. When the transfer failed as well, its error is the one reported.
  const int close_error = file.close();
  if (!got) return fail(got.error().error());
  if (close_error != 0) return fail(AppError::io(close_error));
  return {};
}

bool exists_followed(const fs::path& p) {
  // Links are followed, so a venv whose bin/python points at a removed interpreter counts as
  // absent and is created again. Errors also read as absent, without throwing.
  std::error_code ec;
  return fs::exists(p, ec);
}

// Downloads, checks and unpacks the portable Python under runtime/ (reusing one already
// there); answers its interpreter.
Result<fs::path> fetch_portable_python(const fs::path& data_dir, const InstallLog& log, const Config& config,
                                       const std::map<std::string, std::string>& steps) {
  const fs::path runtime = data_dir / "runtime";
  const fs::path interpreter = runtime / "python" / "bin" / "python3";
  // An interpreter that was unpacked before is reused without a download, and so needs no digest.
  if (exists_followed(interpreter)) {
    log.append("portable python already present");
    return interpreter;
  }
  if (auto r = create_dir_all(runtime); !r) return fail(std::move(r.error()));
  log.append("downloading portable python");
  const std::string expected = lower_ascii(portable_python_sha256(config));
  // Comes before the download, so nothing is requested that could not be checked afterwards.
  if (expected.empty()) return fail("no published digest is known for the Python runtime of this platform");
  const fs::path archive = runtime / "python.tar.gz";
  if (auto got = download_to_file(portable_python_url(config), archive); !got)
    return fail("could not download a Python runtime: " + got.error().what());
  auto digest = sha256_file_hex(archive);
  // An archive that cannot be read is treated like a mismatch. It is deleted and never reaches
  // tar.
  if (!digest || *digest != expected) {
    std::error_code ec;
    fs::remove(archive, ec);
    return fail("the downloaded Python runtime did not match its published digest");
  }
  if (auto r = run_logged_step(log, "unpack python runtime",
                               {"/usr/bin/tar", "xzf", archive.string(), "-C", runtime.string()}, steps);
      !r)
    return fail(std::move(r.error()));
  std::error_code ec;
  fs::remove(archive, ec);
  // tar can succeed on an archive with another layout; the interpreter has to be at
  // python/bin/python3 inside it.
  if (!exists_followed(interpreter)) return fail("the downloaded Python runtime did not contain an interpreter");
  log.append("portable python ready at " + interpreter.string());
  return interpreter;
}

Status write_marker(const fs::path& file, const std::string& contents) { return write_file_atomic(file, contents); }

std::string venv_python(const fs::path& data_dir) { return (data_dir / "venv" / "bin" / "python").string(); }

}  // namespace

bool portable_python_offered(const Config& config) { return !portable_python_sha256(config).empty(); }

Result<InstallLog> InstallLog::open(const fs::path& data_dir) {
  // The log lives in the data folder, which may not exist before the first install.
  if (auto r = create_dir_all(data_dir); !r) return fail(std::move(r.error()));
  // Append mode keeps the text of earlier installs and puts each write at the end of the file,
  // even with a second process writing to it.
  UniqueFd fd(::open((data_dir / kInstallLogName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (!fd) return fail(AppError::io(errno));
  return InstallLog(std::move(fd));
}

void InstallLog::append(const std::string& line) const {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  // The stamp takes 20 characters and a terminator, so 32 bytes are enough. The literal Z is right
  // only because gmtime_r gives UTC.
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // The line is put together first so that it goes out in one write and lines of two writers do
  // not mix. The result of the write is ignored: a full disk costs log lines, not the install.
  const std::string out = "[" + std::string(stamp) + "] " + line + "\n";
  (void)!::write(fd_.get(), out.data(), out.size());
}

// flock belongs to the open file, so two opens of the log, in one process or two, exclude
// each other, and the hold ends with the process however it ends.
bool InstallLog::try_hold() { return ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0; }

std::map<std::string, std::string> step_environment(const Config& config) {
  std::map<std::string, std::string> env;
  // pip reads PIP_INDEX_URL and the Hugging Face client reads HF_ENDPOINT, so mirrors reach the
  // child processes without changes to their commands.
  if (auto index = set_value(config.pip_index_url)) env["PIP_INDEX_URL"] = *index;
  if (auto hub = set_value(config.model_hub_url)) env["HF_ENDPOINT"] = *hub;
  return env;
}

Status run_logged_step(const InstallLog& log, const std::string& name, const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env_set) {
  // The heading is written before the child starts, so the log names the step that is running. The
  // child's own output follows only after it has ended, all of stdout and then all of stderr, so
  // the log does not show how the two were interleaved.
  log.append("== " + name);
  ProcessSpec spec;
  spec.argv = argv;
  spec.env_set = env_set;
  auto ran = run_process(spec);
  if (!ran) return fail(std::move(ran.error()));
  for (const auto& line : output_lines(ran->out)) log.append(line);
  const auto err_lines = output_lines(ran->err);
  for (const auto& line : err_lines) log.append(line);
  if (ran->success()) return {};
  std::string tail;
  // Keeps the last six stderr lines for the message: with 10 lines it starts at index 4, with 3
  // lines at 0. The size is tested first because the unsigned subtraction would wrap around for a
  // short list.
  for (size_t i = err_lines.size() > 6 ? err_lines.size() - 6 : 0; i < err_lines.size(); ++i) {
    if (!tail.empty()) tail += " | ";
    tail += err_lines[i];
  }
  return fail(name + " failed: " + tail);
}

std::optional<std::pair<unsigned, unsigned>> python_version(const std::string& interpreter) {
  ProcessSpec spec;
  spec.argv = {interpreter, "--version"};
  auto ran = run_process(spec);
  if (!ran) return std::nullopt;
  // The version is taken from stderr when stdout is empty, as Python 2 prints it there. Only the
  // text decides; the exit status is not looked at.
  std::string said(unicode_trim(utf8_lossy(ran->out.empty() ? ran->err : ran->out)));
  if (!said.starts_with("Python ")) return std::nullopt;
  const std::string rest = said.substr(7);
  const size_t dot = rest.find('.');
  if (dot == std::string::npos) return std::nullopt;
  const size_t end = rest.find('.', dot + 1);
  auto major = parse_integer<unsigned>(rest.substr(0, dot));
  // For "3.12.4" the dots are at 1 and 4, so the major part is "3" and the minor part is the 4 - 1
  // - 1 = 2 characters "12". Without a second dot, as in "3.12", the minor part runs to the end.
  auto minor = parse_integer<unsigned>(rest.substr(dot + 1, end == std::string::npos ? std::string::npos : end - dot - 1));
  if (!major || !minor) return std::nullopt;
  return std::pair{*major, *minor};
}

std::vector<std::string> host_python_candidates() {
  // The order is the preference, as find_host_python takes the first that fits: the system's
  // python3, then 3.12, 3.13, 3.11 and 3.10, each by bare name before /usr/local/bin.
  std::vector<std::string> c{"/usr/bin/python3"};
  for (const char* minor : {"12", "13", "11", "10"}) {
    c.push_back(std::string("python3.") + minor);
    c.push_back(std::string("/usr/local/bin/python3.") + minor);
  }
  return c;
}

std::optional<HostPython> find_host_python(const Config& config, const std::vector<std::string>& candidates) {
  if (config.ignore_host_python) return std::nullopt;
  for (const auto& candidate : candidates) {
    auto v = python_version(candidate);
    // Accepts 3.10 to 3.13. A candidate that does not run, or one such as 3.9 or 3.14, is passed
    // over and the search goes on.
    if (!v || v->first != 3 || v->second < 10 || v->second > 13) continue;
    // A fitting version is not enough; the interpreter must also be able to build the environment,
    // so kVenvProbe runs in it.
    ProcessSpec probe;
    probe.argv = {candidate, "-c", kVenvProbe};
    auto ran = run_process(probe);
    if (!ran || !ran->success()) continue;
    return HostPython{candidate, v->first, v->second};
  }
  return std::nullopt;
}

Status install_kokoro(const fs::path& data_dir, const InstallLog& log, const Config& config) {
  const std::map<std::string, std::string> steps = step_environment(config);
  const std::string py = venv_python(data_dir);
  // With --no-deps pip leaves out what these two packages ask for; the next step lists the wanted
  // dependencies by hand.
  if (auto r = run_logged_step(log, "install kokoro",
                               {py, "-m", "pip", "install", "--no-deps", "kokoro==0.9.4", "misaki==0.9.4"}, steps);
      !r)
    return r;
  if (auto r = run_logged_step(log, "install kokoro dependencies",
                               {py, "-m", "pip", "install", "loguru", "addict", "attrs", "num2words", "spacy>=3.7,<3.9",
                                "g2p_en==2.1.0", spacy_model_url(config)},
                               steps);
      !r)
    return r;
  if (auto r = run_logged_step(log, "verify kokoro and fetch voices", {py, "-c", kokoro_script()}, steps); !r) return r;
  // Reached only when all three steps succeeded, so the marker means that the imports worked and
  // the voice files were fetched.
  return write_marker(data_dir / "venv" / kKokoroMarker, "verified=" + now_rfc3339() + "\n");
}

Result<std::string> install_neural_engine(AppState& state, const InstallOptions& options) {
  const fs::path data_dir = state.data_dir;
  MachineCheck check = machine_check_from(options.readings.value_or(read_machine(data_dir)));
  // All problems are reported in one message, and this happens before the log or any other file is
  // touched.
  if (!check.install_problems.empty()) {
    std::string joined;
    for (const auto& p : check.install_problems) joined += (joined.empty() ? "" : " ") + p;
    return fail(joined);
  }

  auto opened = InstallLog::open(data_dir);
  if (!opened) return fail(std::move(opened.error()));
  InstallLog& log = *opened;
  // The lock is held through the log's open descriptor, so it lasts until this function returns,
  // restart of the engine included. Nothing is logged before it is held, so a refused second
  // install leaves no line in the log of the running one.
  if (!log.try_hold()) return fail(kInstallAlreadyRunning);
  log.append("neural engine install started");

  std::string interpreter;
  // Stands when the portable interpreter's version cannot be read, and matches
  // kPortablePythonVersion.
  unsigned major = 3, minor = 12;
  const Config& config = state.config;
  const std::map<std::string, std::string> steps = step_environment(config);
  if (auto host = find_host_python(config)) {
    interpreter = host->interpreter;
    major = host->major;
    minor = host->minor;
  } else if (!portable_python_offered(config) &&
             !is_regular_file_followed(data_dir / "runtime" / "python" / "bin" / "python3")) {
    // Nothing would be fetched, so telling the user to check the network would mislead.
    log.append("no supported host python found, and no portable one is offered without its published digest");
    return fail(kNoPythonFailure);
  } else {
    log.append("no supported host python found; fetching a portable one");
    auto portable = fetch_portable_python(data_dir, log, config, steps);
    if (!portable) {
      log.append("portable python install failed: " + portable.error().what());
      return fail(std::string(kPortablePythonFailure) + " (" + portable.error().what() + ")");
    }
    interpreter = portable->string();
    if (auto v = python_version(interpreter)) std::tie(major, minor) = *v;
  }
  log.append("host python: " + interpreter + " (" + std::to_string(major) + "." + std::to_string(minor) + ")");

  const fs::path venv = data_dir / "venv";
  std::error_code ec;
  // neural_engine_installed needs the marker, so an install that fails further down reads as not
  // installed, even over an older working environment.
  fs::remove(venv / kNeuralMarker, ec);  // not installed until the engine imports again
  const std::string py = venv_python(data_dir);
  // An existing environment is kept and its packages are updated in place.
  if (!exists_followed(py)) {
    if (auto r = run_logged_step(log, "create virtualenv", {interpreter, "-m", "venv", venv.string()}, steps); !r)
      return fail(std::move(r.error()));
  }
  if (auto r = run_logged_step(log, "upgrade pip", {py, "-m", "pip", "install", "--upgrade", "pip", "--quiet"}, steps);
      !r)
    return fail(std::move(r.error()));

  const bool chatterbox = chatterbox_set(config);
  if (chatterbox) {
    // The order counts: the setuptools pin follows the engine package, whose dependencies could
    // bring another version, and the import check comes last so that it tests the final set.
    for (const auto& [name, argv] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"install chatterbox-tts", {py, "-m", "pip", "install", "chatterbox-tts==0.1.7"}},
             {"pin setuptools<81", {py, "-m", "pip", "install", "--quiet", "setuptools<81"}},
             {"verify engine import", {py, "-c", kChatterboxCheck}}}) {
      if (auto r = run_logged_step(log, name, argv, steps); !r) return fail(std::move(r.error()));
    }
    // Kokoro is optional here, so its failure is logged and the install continues with Chatterbox
    // alone.
    if (auto k = install_kokoro(data_dir, log, config); !k)
      log.append("kokoro install failed (stock voices use chatterbox): " + k.error().what());
  } else {
    for (const auto& [name, argv] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"install qwen-tts", {py, "-m", "pip", "install", "-U", "qwen-tts", "soundfile"}},
             {"verify engine import", {py, "-c", kQwenCheck}}}) {
      if (auto r = run_logged_step(log, name, argv, steps); !r) return fail(std::move(r.error()));
    }
  }

  // Written before the optional model download, so a failed download still leaves the engine
  // installed.
  if (auto r = write_marker(venv / kNeuralMarker, "host=" + interpreter + "\nverified=" + now_rfc3339() + "\n"); !r)
    return fail(std::move(r.error()));
  log.append("engine verified; marker written");

  std::string answer = "Neural voice engine installed with Python " + std::to_string(major) + "." +
                       std::to_string(minor) + " at " + venv.string() + ".";
  // Optional and not fatal: either outcome only adds a sentence to the answer.
  if (options.warm_model) {
    if (auto r = run_logged_step(log, "download voice model", {py, "-c", chatterbox ? kChatterboxWarm : kQwenWarm},
                                 steps);
        r) {
      answer += " Voice model downloaded and cached for offline use.";
    } else {
      log.append("model warm-up failed (non-fatal): " + r.error().what());
      answer += " The voice model could not be downloaded now; it will be fetched on first use.";
    }
  }
  log.append("install finished");

  // The running engine still has the old packages loaded: start it again on the new ones.
  const fs::path script = voice_engine_script_path();
  // This copy of the shared pointer keeps the handle, and with it the lock, alive until the block
  // below has released it.
  std::shared_ptr<VoiceEngineHandle> engine = state.engine;
  {
    // One hold covers both the stop and the start, so no other engine user can get in between and
    // start the engine itself.
    MutexLock lk(engine->lock);
    // Needed because ensure_voice_engine starts nothing while an engine still answers. A failed
    // start does not undo the install: the result is dropped, and the handle keeps the problem for
    // the report.
    stop_voice_engine(*engine);
    (void)ensure_voice_engine(*engine, script);
  }
  return answer;
}

Result<std::string> sha256_file_hex(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(AppError::io(errno ? errno : ENOENT));
  // The unique_ptr frees the digest context on each return path.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 is not available");
  std::vector<char> buf(1 << 16);
  // The last read is usually short and sets the end-of-file state, yet its bytes still count. A
  // file of 150000 bytes is hashed as 65536, 65536 and 18928. When the size is an exact multiple
  // of the buffer, one more read brings 0 bytes and is skipped.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(in.gcount()));
  }
  // The loop also ends on a read error; without this test the digest of a partly read file would
  // be returned as if it were whole.
  if (in.bad()) return fail(AppError::io(EIO));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // High half of the byte first: 0xa7 gives "a" and then "7". The 32 bytes of a SHA-256 digest
    // become 64 characters.
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

}  // namespace qlm
