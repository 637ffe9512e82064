#pragma once
// The one mutex type of the back end, written so clang's thread-safety analysis can check
// which lock guards which data (-Wthread-safety, the QLM_THREAD_SAFETY build). The
// attribute macros expand to nothing on compilers without the analysis (g++).
//
//   Mutex lock;
//   int count GUARDED_BY(lock);           // read or written only with `lock` held
//   void bump() REQUIRES(lock);           // the caller holds `lock`
//   void report() EXCLUDES(lock);         // takes `lock` itself
//   { MutexLock lk(lock); ++count; }      // scoped hold
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define QLM_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QLM_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) QLM_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY QLM_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) QLM_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) QLM_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) QLM_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) QLM_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) QLM_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) QLM_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) QLM_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS QLM_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace qlm {

// A std::mutex the analysis knows as a capability. Not recursive.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  // True when the lock was free and is now held by the caller.
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

  // Releases the lock while waiting for a notification on `cv` and holds it again on
  // return. Wake-ups may be spurious: callers test their condition in a loop (a predicate
  // lambda would be checked as a function of its own, without the lock).
  void wait(std::condition_variable& cv) REQUIRES(this) {
    std::unique_lock<std::mutex> held(m_, std::adopt_lock);
    cv.wait(held);
    held.release();
  }
  // As wait(), giving up at `deadline`: false when the deadline passed.
  bool wait_until(std::condition_variable& cv, std::chrono::steady_clock::time_point deadline) REQUIRES(this) {
    std::unique_lock<std::mutex> held(m_, std::adopt_lock);
    bool notified = cv.wait_until(held, deadline) == std::cv_status::no_timeout;
    held.release();
    return notified;
  }

 private:
  std::mutex m_;
};

}  // namespace qlm

// The scoped hold of a Mutex. It is std::lock_guard's own specialisation, so code that
// writes `std::lock_guard lk(mutex)` is checked the same as code that writes MutexLock.
template <>
class SCOPED_CAPABILITY std::lock_guard<qlm::Mutex> {
 public:
  using mutex_type = qlm::Mutex;
  explicit lock_guard(qlm::Mutex& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  // Takes over a lock the caller already holds.
  lock_guard(qlm::Mutex& m, std::adopt_lock_t) REQUIRES(m) : m_(m) {}
  ~lock_guard() RELEASE() { m_.unlock(); }
  lock_guard(const lock_guard&) = delete;
  lock_guard& operator=(const lock_guard&) = delete;

 private:
  qlm::Mutex& m_;
};

namespace qlm {
using MutexLock = std::lock_guard<Mutex>;
}  // namespace qlm

namespace qlm {

// A value that start-up sets (tests set it again) and any thread reads: each read is a copy
// taken under the value's own lock.
template <typename T>
class Guarded {
 public:
  T get() {
    MutexLock lk(lock_);
    return value_;
  }
  void set(T value) {
    MutexLock lk(lock_);
    value_ = std::move(value);
  }

 private:
  Mutex lock_;
  T value_ GUARDED_BY(lock_);
};

}  // namespace qlm
