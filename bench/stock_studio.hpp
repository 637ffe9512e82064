#pragma once
// A studio of its own for the benchmarks that narrate and hear with the stock voice engine
// (flite speech, pocketsphinx hearing): a fresh data folder under the temporary folder, one
// project, and the engine on a free port of its own. `error` says why it could not be made
// (the benchmark then skips); the engine is stopped and the folder removed at the end.
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "db/project.hpp"
#include "db/store.hpp"
#include "env_guard.hpp"
#include "free_port.hpp"
#include "tts/engine_handle.hpp"
#include "tts/engine_process.hpp"
#include "util/uuid.hpp"
#include "util/config.hpp"

namespace qlm::bench {

struct StockStudio {
  std::filesystem::path dir;
  std::unique_ptr<AppState> state;
  std::string project_id;
  std::string error;

  // `name` tells one benchmark's folder from another's.
  explicit StockStudio(const std::string& name)
      : dir(std::filesystem::temp_directory_path() / ("qlm-" + name + "-" + new_uuid())) {
    ::setenv("QLM_SIDECAR_PYTHON", "/usr/bin/python3", 1);
    test::hand_out_environment();
    if (!stock_engine_interpreter()) {
      error = "the stock voice engine is not installed";
      return;
    }
    auto opened = open_app_state(dir / "data", read_config());
    if (!opened) {
      error = opened.error().what();
      return;
    }
    state = std::move(*opened);
    state->engine = std::make_shared<VoiceEngineHandle>(dir / "data" / "models", test::free_port());
    auto project = create_project(*state, "Bench", "A", std::nullopt, std::nullopt);
    if (!project) {
      error = project.error().what();
      return;
    }
    project_id = project->id;
  }
  ~StockStudio() {
    if (state) {
      MutexLock lk(state->engine->lock);
      stop_voice_engine(*state->engine);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  StockStudio(const StockStudio&) = delete;
  StockStudio& operator=(const StockStudio&) = delete;
};

}  // namespace qlm::bench
