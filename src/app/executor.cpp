#include "app/executor.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "util/mutex.hpp"

namespace qlm::executor {
namespace {

// A fixed set of detached threads draining one queue; created on first use and kept for
// the life of the process.
class Pool {
 public:
  explicit Pool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) std::thread([this] { loop(); }).detach();
  }
  void post(Task t) {
    {
      MutexLock lk(m_);
      q_.push_back(std::move(t));
    }
    cv_.notify_one();
  }

 private:
  void loop() {
    for (;;) {
      Task t;
      {
        MutexLock lk(m_);
        while (q_.empty()) m_.wait(cv_);
        t = std::move(q_.front());
        q_.pop_front();
      }
      t();
    }
  }
  Mutex m_;
  std::condition_variable cv_;
  std::deque<Task> q_ GUARDED_BY(m_);
};

// The synchronous commands' thread: one task at a time, in order. A caller may take an
// idle turn and run its task itself (run_here_if_idle).
class CommandThread {
 public:
  CommandThread() {
    std::thread([this] { loop(); }).detach();
  }
  void post(Task t) {
    {
      MutexLock lk(m_);
      q_.push_back(std::move(t));
    }
    cv_.notify_all();
  }
  bool run_here_if_idle(const Task& t) {
    {
      MutexLock lk(m_);
      if (busy_ || !q_.empty()) return false;
      busy_ = true;
    }
    t();
    bool waiting_work = false;
    {
      MutexLock lk(m_);
      busy_ = false;
      waiting_work = !q_.empty();
    }
    // The thread is woken only for work posted during this turn: a wake-up with nothing
    // to do costs a switch of threads on every quick command.
    if (waiting_work) cv_.notify_all();
    return true;
  }

 private:
  void loop() {
    for (;;) {
      Task t;
      {
        MutexLock lk(m_);
        while (q_.empty() || busy_) m_.wait(cv_);
        t = std::move(q_.front());
        q_.pop_front();
        busy_ = true;
      }
      t();
      {
        MutexLock lk(m_);
        busy_ = false;
      }
    }
  }
  Mutex m_;
  std::condition_variable cv_;
  std::deque<Task> q_ GUARDED_BY(m_);
  bool busy_ GUARDED_BY(m_) = false;
};

CommandThread& command_thread() {
  static CommandThread* thread = new CommandThread();
  return *thread;
}

unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return n < 4 ? 4 : n;
}

}  // namespace

void run_on_command_thread(Task t) { command_thread().post(std::move(t)); }

bool run_now_if_command_thread_idle(const Task& t) { return command_thread().run_here_if_idle(t); }

void spawn_async(Task t) {
  static Pool* pool = new Pool(worker_count());
  pool->post(std::move(t));
}

void spawn_blocking(Task t) {
  // Blocking work gets a thread of its own so it never starves the workers.
  std::thread(std::move(t)).detach();
}

std::expected<void, std::string> run_blocking_and_wait(Task t) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  try {
    spawn_blocking([t = std::move(t), done] {
      try {
        t();
        done->set_value();
      } catch (...) {
        done->set_exception(std::current_exception());
      }
    });
    finished.get();
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (...) {
    return std::unexpected(std::string("the task ended without an answer"));
  }
  return {};
}

}  // namespace qlm::executor
