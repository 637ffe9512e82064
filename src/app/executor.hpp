#pragma once
// Where commands run: one command thread for the synchronous commands (one at a time,
// in arrival order), a worker pool for the asynchronous ones, and a separate pool for
// blocking network work.
#include <functional>

namespace qlm::executor {

using Task = std::function<void()>;

void run_on_command_thread(Task t);
void spawn_async(Task t);
void spawn_blocking(Task t);

}  // namespace qlm::executor
