#pragma once
// Where commands run: one command thread for the synchronous commands (one at a time,
// in arrival order), a worker pool for the asynchronous ones, and a separate pool for
// blocking network work.
#include <expected>
#include <functional>
#include <string>

namespace qlm::executor {

using Task = std::function<void()>;

void run_on_command_thread(Task t);
// Runs `t` on the calling thread, in the command thread's turn, when that thread is idle
// with nothing queued (one at a time and in order still hold); false, with `t` not run,
// otherwise. Spares a quick synchronous command the two hand-offs between threads.
bool run_now_if_command_thread_idle(const Task& t);
void spawn_async(Task t);
void spawn_blocking(Task t);

// Runs `t` on the blocking pool and waits for it. Answers nothing when it ran to its end,
// else the reason it did not (no thread could be started, or it ended with an exception).
std::expected<void, std::string> run_blocking_and_wait(Task t);

}  // namespace qlm::executor
