// Quillmere: the desktop window (`quillmere`, `--automation`), `--serve [--port N]` (the
// same page for any browser) and `invoke COMMAND [JSON]` (one command for scripts and tests).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "app/dispatcher.hpp"
#include "app/logging.hpp"
#include "app/setup.hpp"
#include "commands/registry.hpp"
#include "shell/startup.hpp"

namespace {

int run_invoke(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: quillmere invoke COMMAND [JSON]\n";
    return 2;
  }
  std::string name = argv[2];
  nlohmann::json payload = nlohmann::json::object();
  if (argc >= 4) {
    if (!qlm::json_depth_within(argv[3])) {
      std::cerr << "invalid JSON arguments: " << qlm::json_too_deep_text() << "\n";
      return 2;
    }
    try {
      payload = nlohmann::json::parse(argv[3]);
    } catch (const nlohmann::json::exception& e) {
      std::cerr << "invalid JSON arguments: " << e.what() << "\n";
      return 2;
    }
  }
  // Standard output carries nothing but the answer.
  qlm::logging::init_logging(stderr);
  qlm::commands::register_all_commands();
  auto state = qlm::setup_app();
  if (!state) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << state.error().what() << "\n";
    return 1;
  }
  qlm::Answer answer = qlm::invoke_and_wait(state->get(), name, std::move(payload));
  if (answer.ok) {
    std::cout << answer.json << "\n";
    return 0;
  }
  // The failure is a JSON string; print its text.
  std::cerr << nlohmann::json::parse(answer.json).get<std::string>() << "\n";
  return 1;
}

constexpr const char* kUsage =
    "usage: quillmere                    the desktop window\n"
    "       quillmere --serve [--port N] the page for a browser (port 0 = any free port)\n"
    "       quillmere --automation       the window, drivable by WebKitWebDriver\n"
    "       quillmere invoke COMMAND [JSON]\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "invoke") return run_invoke(argc, argv);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  auto options = qlm::shell::parse_start_options(args);
  if (!options) {
    std::cerr << options.error().what() << "\n" << kUsage;
    return 2;
  }
  qlm::shell::run_app(argc, argv, *options);
}
