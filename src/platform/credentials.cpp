/*
 * Reads, stores and removes one secret, either in a mutex-guarded process variable or through
 * blocking libsecret calls. The fixed service and account attributes go with every libsecret call,
 * so all three operations address the same entry. On that path a Deadline lives for the length of
 * the call and supplies its cancellable, and a GError becomes the returned failure.
 */
#include "platform/credentials.hpp"

#include <libsecret/secret.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "util/mutex.hpp"

namespace qlm::platform {
namespace {

constexpr const char* kService = "com.tarnholt.quillmere";
constexpr const char* kAccount = "helvaner_api_key";
constexpr guint kDeadlineMs = 5000;

Mutex g_memory_lock;
std::optional<std::string> g_memory_value GUARDED_BY(g_memory_lock);

const SecretSchema* schema() {
  static const SecretSchema s = {
      "com.tarnholt.quillmere.Credential",
      SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// A Secret Service that hangs would block a call for two D-Bus time-outs; a timer
// cancels the call after a short deadline instead.
struct Deadline {
  GCancellable* cancel = g_cancellable_new();
  Mutex m;
  std::condition_variable cv;
  bool done GUARDED_BY(m) = false;
  // Started in the constructor body, once the cancellable, mutex, condition variable and flag it
  // uses exist.
  std::thread timer;
  Deadline() {
    timer = std::thread([this] {
      MutexLock lk(m);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDeadlineMs);
      // The deadline is computed once, so a spurious wake-up does not extend it. If the destructor
      // sets done before this thread gets the lock, the loop never waits.
      while (!done && m.wait_until(cv, deadline)) {}
      if (!done) g_cancellable_cancel(cancel);
    });
  }
  ~Deadline() {
    {
      MutexLock lk(m);
      done = true;
    }
    cv.notify_all();
    // The join must come before the unref, because the timer may still be cancelling through the
    // pointer.
    timer.join();
    g_object_unref(cancel);
  }
};

AppError from_gerror(GError* err) {
  // Takes ownership of err, so the message is copied before the free. A null err, possible when a
  // store reports false without an error, gets the general text.
  std::string text = err && err->message ? err->message : "credential store failure";
  if (err) g_error_free(err);
  return AppError::message(text);
}

}  // namespace

Result<std::optional<std::string>> credential_get(bool in_memory) {
  if (in_memory) {
    MutexLock lk(g_memory_lock);
    return g_memory_value;
  }
  Deadline d;
  GError* err = nullptr;
  gchar* pw = secret_password_lookup_sync(schema(), d.cancel, &err, "service", kService, "account", kAccount, nullptr);
  if (err) return fail(from_gerror(err));
  // Null without an error means that no entry matched, which is a success with no value.
  if (!pw) return std::optional<std::string>{};
  std::string value = pw;
  secret_password_free(pw);
  return std::optional<std::string>(value);
}

Status credential_set(const std::string& secret, bool in_memory) {
  if (in_memory) {
    MutexLock lk(g_memory_lock);
    g_memory_value = secret;
    return {};
  }
  Deadline d;
  GError* err = nullptr;
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, "Quillmere gateway key", secret.c_str(),
                                           d.cancel, &err, "service", kService, "account", kAccount, nullptr);
  if (err || !ok) return fail(from_gerror(err));
  return {};
}

Status credential_remove(bool in_memory) {
  if (in_memory) {
    MutexLock lk(g_memory_lock);
    g_memory_value.reset();
    return {};
  }
  Deadline d;
  GError* err = nullptr;
  // The boolean result is ignored because it is also false when nothing matched; only err marks a
  // failure.
  secret_password_clear_sync(schema(), d.cancel, &err, "service", kService, "account", kAccount, nullptr);
  if (err) return fail(from_gerror(err));
  return {};
}

}  // namespace qlm::platform
