/*
 * Carries a command from its name to a JSON answer. Handlers enter a process-wide registry after
 * being checked against the command table; an invocation finds the table row, copies the handler
 * out under the registry's lock, and runs it on the command thread, on a worker or, when the
 * command thread is idle, on the caller's own thread. All three routes meet in run_handler, which
 * builds the argument reader, records the keys that were read and turns errors and exceptions into
 * failure answers. The registry's lock is not held while a handler runs, because recording its
 * keys takes the same lock.
 */
#include "app/dispatcher.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>

#include "app/executor.hpp"
#include "util/mutex.hpp"

namespace qlm {
namespace {

// One of the two functions is set and the other left empty; the table's needs_state tells which to
// call, and add_handler has made sure that they agree.
struct Registered {
  Mode mode = Mode::Sync;
  Handler handler;
  StatelessHandler stateless;
};

struct Registry {
  // Guards both maps: registration and invocations can come from different threads.
  Mutex lock;
  std::map<std::string, Registered, std::less<>> handlers GUARDED_BY(lock);
  std::map<std::string, ArgumentReads, std::less<>> reads GUARDED_BY(lock);
};

Registry& registry() {
  // Built on first use, so a handler registered during static initialization finds it ready
  // whatever order the source files start in.
  static Registry r;
  return r;
}

const char* mode_text(Mode m) { return m == Mode::Sync ? "synchronous" : "asynchronous"; }

[[noreturn]] void registration_fault(std::string_view name, const std::string& reason) {
  // The length is passed along because a string_view need not end in a NUL.
  std::fprintf(stderr, "Command registration: %.*s %s\n", static_cast<int>(name.size()), name.data(), reason.c_str());
  std::fflush(stderr);
  std::abort();
}

// Every check happens before anything is stored, so a fault never leaves half a handler.
void add_handler(std::string_view name, Mode mode, bool stateful, Registered entry) {
  const CommandInfo* info = find_command(name);
  if (!info) registration_fault(name, "is not in the command table");
  if (mode != info->mode) {
    registration_fault(name, std::string("is registered as ") + mode_text(mode) + " but the command table says " +
                                 mode_text(info->mode));
  }
  if (stateful != info->needs_state) {
    registration_fault(name, info->needs_state ? "needs the application state but its handler is stateless"
                                               : "needs no application state but its handler takes it");
  }
  Registry& r = registry();
  MutexLock lk(r.lock);
  // emplace keeps the first handler and reports false for a second one of the same name.
  if (!r.handlers.emplace(std::string(name), std::move(entry)).second) registration_fault(name, "is registered twice");
}

void note_reads(std::string_view name, const Args& args) {
  std::vector<std::string> declared = args.declared_reads();
  // A command that read no key leaves no entry and skips the lock.
  if (declared.empty() && args.undeclared_reads().empty()) return;
  Registry& r = registry();
  MutexLock lk(r.lock);
  // Entries gather over invocations: a run that reads key a and a later one that reads key b leave
  // both in the set.
  auto it = r.reads.find(name);
  if (it == r.reads.end()) it = r.reads.emplace(std::string(name), ArgumentReads{}).first;
  it->second.declared.insert(declared.begin(), declared.end());
  it->second.undeclared.insert(args.undeclared_reads().begin(), args.undeclared_reads().end());
}

Answer run_handler_unguarded(AppState* state, const CommandInfo& info, const Registered& h,
                            const nlohmann::json& payload) {
  // The reader keeps a span over the table row's key list and a reference to the payload; both
  // outlive this call.
  Args args(std::string(info.name), payload, info.args);
  Result<Json> result = fail("unreachable");
  if (info.needs_state) {
    // A missing state is answered as a failure before the handler could dereference it.
    if (!state) {
      return {false, json_dump(Json("state not managed for field `state` on command `" + std::string(info.name) +
                                    "`. You must call `.manage()` before using this command"))};
    }
    result = h.handler(*state, args);
  } else {
    result = h.stateless(args);
  }
  // Comes before the result is examined, so keys read by a handler that returned an error count
  // too.
  note_reads(info.name, args);
  if (result) return {true, json_dump(*result)};
  return {false, app_error_to_json(std::move(result.error()))};
}

Answer run_handler(AppState* state, const CommandInfo& info, const Registered& h, const nlohmann::json& payload) {
  return guarded_answer([&] { return run_handler_unguarded(state, info, h, payload); });
}

}  // namespace

// Errors are values, but the standard library still throws (an allocation the machine
// cannot give, a JSON value of another type): one command's failure must never end the
// program, so whatever escapes a handler becomes that command's error text.
Answer guarded_answer(const std::function<Answer()>& run) {
  std::string text;
  try {
    return run();
  } catch (const std::bad_alloc&) {
    text = "out of memory";
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "internal error";
  }
  // Encoding the text as JSON can throw as well, so it has a guard of its own, whose fallback is
  // already written as a quoted JSON string.
  try {
    return {false, json_dump(Json(text))};
  } catch (...) {
    return {false, "\"internal error\""};
  }
}

const CommandInfo* find_command(std::string_view name) {
  // Compares names one by one. The pointer returned leads into the table itself, and tasks queued
  // by invoke_handler still use it after that call has returned.
  for (const auto& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

void register_handler(std::string_view name, Mode mode, Handler h) {
  add_handler(name, mode, true, Registered{mode, std::move(h), {}});
}

void register_stateless_handler(std::string_view name, Mode mode, StatelessHandler h) {
  add_handler(name, mode, false, Registered{mode, {}, std::move(h)});
}

std::vector<std::string> registered_names() {
  Registry& r = registry();
  MutexLock lk(r.lock);
  std::vector<std::string> names;
  names.reserve(r.handlers.size());
  for (const auto& [name, entry] : r.handlers) names.push_back(name);
  return names;
}

ArgumentReads argument_reads(std::string_view name) {
  Registry& r = registry();
  MutexLock lk(r.lock);
  auto it = r.reads.find(name);
  // A name that has read nothing and a name that does not exist both give two empty sets.
  if (it == r.reads.end()) return {};
  return it->second;
}

std::optional<Mode> registered_mode(std::string_view name) {
  Registry& r = registry();
  MutexLock lk(r.lock);
  auto it = r.handlers.find(name);
  if (it == r.handlers.end()) return std::nullopt;
  return it->second.mode;
}

Result<nlohmann::json> parse_command_payload(const std::string& name, std::string_view text) {
  // The last argument turns exceptions off: bad text comes back as a discarded value, tested next.
  nlohmann::json payload = nlohmann::json::parse(text, nullptr, false);
  if (payload.is_discarded()) return fail("invalid JSON arguments for command " + name);
  // Every record argument (an object among the arguments) refuses a repeated key, as the
  // stored forms do: the parsed value keeps only one of the two.
  if (!payload.is_object()) return payload;
  for (auto it = payload.begin(); it != payload.end(); ++it) {
    if (!it.value().is_object()) continue;
    // Goes back to the raw text, since the repeat is already gone from the parsed value. For
    // {"settings":{"a":1,"a":2}} the check is made under the key settings.
    if (auto checked = parse_json_unique_keys(text, {it.key()}); !checked)
      return fail(Args(name, payload).error(it.key().c_str(), checked.error().what()));
  }
  return payload;
}

std::string not_found_text(const std::string& name) { return "Command " + name + " not found"; }

bool invoke_handler(AppState* state, const std::string& name, nlohmann::json payload, Responder respond) {
  const CommandInfo* info = find_command(name);
  if (!info) return false;
  Registered h;
  {
    Registry& r = registry();
    MutexLock lk(r.lock);
    auto it = r.handlers.find(name);
    if (it == r.handlers.end()) return false;
    // Copied, not referenced, so the task owns its handler and the lock is released before
    // anything runs.
    h = it->second;
  }
  // Callers arrive on many threads (the loopback server's, tests'); synchronous commands
  // still run one at a time, in the order they were handed over here.
  auto task = [state, info, h = std::move(h), payload = std::move(payload), respond = std::move(respond)] {
    respond(run_handler(state, *info, h, payload));
  };
  if (info->mode == Mode::Sync) {
    executor::run_on_command_thread(std::move(task));
  } else {
    executor::spawn_async(std::move(task));
  }
  return true;
}

std::optional<Answer> invoke_now_if_idle(AppState* state, const std::string& name, nlohmann::json& payload) {
  const CommandInfo* info = find_command(name);
  // An asynchronous command is turned away here, so it does not run on the calling thread.
  if (!info || info->mode != Mode::Sync) return std::nullopt;
  Registered h;
  {
    Registry& r = registry();
    MutexLock lk(r.lock);
    auto it = r.handlers.find(name);
    if (it == r.handlers.end()) return std::nullopt;
    // The copy lets the lock go before the handler runs on this same thread; holding it would
    // block note_reads, which takes it again.
    h = it->second;
  }
  std::optional<Answer> answer;
  // The lambda refers to this function's locals, which works because the call runs it before
  // returning or not at all.
  if (!executor::run_now_if_command_thread_idle([&] { answer = run_handler(state, *info, h, payload); }))
    return std::nullopt;
  return answer;
}

Answer invoke_and_wait(AppState* state, const std::string& name, nlohmann::json payload) {
  // Shared because a std::function must be copyable and a promise can only be moved.
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  bool known = invoke_handler(state, name, std::move(payload),
                              [promise](Answer a) { promise->set_value(std::move(a)); });
  // For an unknown name respond is never called, so waiting on the future would block forever.
  if (!known) return {false, json_dump(Json(not_found_text(name)))};
  return future.get();
}

}  // namespace qlm
