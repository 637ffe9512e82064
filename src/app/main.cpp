// Quillmere: the desktop window, `--serve` (the same page for any browser) and
// `invoke COMMAND [JSON]` (one command for scripts and tests).
#include <cstdio>
#include <iostream>
#include <string>

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "commands/registry.hpp"

namespace {

int run_invoke(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: quillmere invoke COMMAND [JSON]\n";
    return 2;
  }
  std::string name = argv[2];
  nlohmann::json payload = nlohmann::json::object();
  if (argc >= 4) {
    try {
      payload = nlohmann::json::parse(argv[3]);
    } catch (const nlohmann::json::exception& e) {
      std::cerr << "invalid JSON arguments: " << e.what() << "\n";
      return 2;
    }
  }
  qlm::commands::register_all_commands();
  auto state = qlm::setup_app();
  if (!state) {
    std::cerr << "Failed to setup app: error encountered during setup hook: " << state.error().what() << "\n";
    return 1;
  }
  qlm::Answer answer = qlm::invoke_and_wait(state->get(), name, payload);
  if (answer.ok) {
    std::cout << answer.json << "\n";
    return 0;
  }
  // The failure is a JSON string; print its text.
  std::cerr << nlohmann::json::parse(answer.json).get<std::string>() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "invoke") return run_invoke(argc, argv);
  std::cerr << "The window is not part of this build yet; use `quillmere invoke COMMAND [JSON]`.\n";
  return 2;
}
