#pragma once
// The command dispatcher: every call the page makes by name. A name outside the table,
// or one whose handler is not part of this build, answers "Command NAME not found".
// Synchronous commands run one at a time in arrival order on the command thread;
// asynchronous ones on the worker pool (see executor.hpp).
#include <functional>
#include <string>
#include <string_view>

#include "app/args.hpp"
#include "db/state.hpp"
#include "util/json.hpp"

namespace qlm {

enum class Mode { Sync, Async };

using Handler = std::function<Result<Json>(AppState& state, const Args& args)>;
// Handlers of the four commands that need no application state.
using StatelessHandler = std::function<Result<Json>(const Args& args)>;

struct CommandInfo {
  std::string_view name;
  Mode mode;
  bool needs_state;
};

// The fixed table of command names (81 entries).
const std::vector<CommandInfo>& command_table();
const CommandInfo* find_command(std::string_view name);

// Registration by the areas that own the handlers (see commands/registry.cpp).
void register_handler(std::string_view name, Handler h);
void register_stateless_handler(std::string_view name, StatelessHandler h);

// The answer to one invocation: ok with the JSON text of the result, or the failure as a
// JSON string text.
struct Answer {
  bool ok = false;
  std::string json;
};
using Responder = std::function<void(Answer)>;

// Looks the name up; false when it is not a command of this build (the caller answers
// "Command NAME not found"). True: the invocation is answered exactly once through
// `respond`, from the command thread (synchronous) or a worker thread (asynchronous).
// Must not be waited on from the command thread itself.
bool invoke_handler(AppState* state, const std::string& name, const nlohmann::json& payload, Responder respond);

// Runs one command to its answer, waiting for an asynchronous one (for `invoke` and tests).
Answer invoke_and_wait(AppState* state, const std::string& name, const nlohmann::json& payload);

// The text the shell answers for an unknown command.
std::string not_found_text(const std::string& name);

}  // namespace qlm
