#pragma once
// The command dispatcher: every call the page makes by name. A name outside the table,
// or one whose handler is not part of this build, answers "Command NAME not found".
// Synchronous commands run one at a time in arrival order on the command thread;
// asynchronous ones on the worker pool (see executor.hpp).
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
  // The argument keys the declaration lists: the only ones its handler may read.
  std::vector<std::string_view> args;
};

// The fixed table of commands, in the order of their declaration: the build generates it
// from src/app/commands.json (tools/generate_commands.py), the one list of names, modes
// and whether a handler takes the state. A name in it whose handler is not registered
// answers "Command NAME not found".
const std::vector<CommandInfo>& command_table();
const CommandInfo* find_command(std::string_view name);

// Registration, beside each handler's code (src/commands/*.cpp), with the mode the table
// gives. A name outside the table, another mode than the table's, a stateless handler for
// a command that needs the state (or the reverse), or a name registered twice is a fault
// of the build: it ends the program at start-up with the reason on standard error.
void register_handler(std::string_view name, Mode mode, Handler h);
void register_stateless_handler(std::string_view name, Mode mode, StatelessHandler h);

// The mode a handler was registered with; nullopt when the name has no handler.
std::optional<Mode> registered_mode(std::string_view name);
// The names that have a handler, in sorted order.
std::vector<std::string> registered_names();

// The declared argument keys a command's handler has read in any invocation since the
// program started, and the undeclared ones it tried (each refused as an internal error):
// what the test of every command compares with the declaration.
struct ArgumentReads {
  std::set<std::string> declared;
  std::set<std::string> undeclared;
};
ArgumentReads argument_reads(std::string_view name);

// The answer to one invocation: ok with the JSON text of the result, or the failure as a
// JSON string text.
struct Answer {
  bool ok = false;
  std::string json;
};
using Responder = std::function<void(Answer)>;

// The boundary every handler runs behind: `run`'s answer, or, when it throws, a failure
// whose text is the exception's ("out of memory" for an allocation, "internal error" for
// anything that is not a standard exception).
Answer guarded_answer(const std::function<Answer()>& run);

// Looks the name up; false when it is not a command of this build (the caller answers
// "Command NAME not found"). True: the invocation is answered exactly once through
// `respond`, from the command thread (synchronous) or a worker thread (asynchronous).
// Must not be waited on from the command thread itself. The payload is moved into the
// command's task, never copied: a copy recurses once per level of nesting.
bool invoke_handler(AppState* state, const std::string& name, nlohmann::json payload, Responder respond);

// A synchronous command run on the calling thread when the command thread is idle with
// nothing queued (executor::run_now_if_command_thread_idle): its answer. None, with
// `payload` left as it was, for an unknown or asynchronous command or a busy command
// thread; the caller then hands it over with invoke_handler.
std::optional<Answer> invoke_now_if_idle(AppState* state, const std::string& name, nlohmann::json& payload);

// Runs one command to its answer, waiting for it on the calling thread (for the loopback
// server's invocations, `invoke` and tests); an unknown name answers not_found_text as a
// failure. Must not be called from the command thread itself. The payload is moved on to
// invoke_handler.
Answer invoke_and_wait(AppState* state, const std::string& name, nlohmann::json payload);

// Reads a command's JSON arguments from the text a caller sent (the loopback server's body,
// `invoke`'s argument). Fails with "invalid JSON arguments for command NAME" when the text
// is not JSON, and with the argument error naming the record ("invalid args `settings` for
// command `update_settings`: duplicate field `KEY`") when a record argument (any argument
// whose value is an object) names a key twice: the parsed value keeps only one of them, so
// the record reader could not see it.
Result<nlohmann::json> parse_command_payload(const std::string& name, std::string_view text);

// The text the shell answers for an unknown command.
std::string not_found_text(const std::string& name);

}  // namespace qlm
