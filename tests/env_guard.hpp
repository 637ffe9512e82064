#pragma once
// Sets or clears one environment variable for a test and restores it afterwards. Each change
// hands the configuration over again, as start-up would have read it (app/setup
// hand_out_config); a state already open keeps the configuration it was opened with.
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "app/setup.hpp"

namespace qlm::test {

inline void hand_out_environment() { hand_out_config(read_config()); }

class EnvGuard {
 public:
  explicit EnvGuard(std::string name) : name_(std::move(name)) {
    if (const char* v = std::getenv(name_.c_str())) old_ = v;
  }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  ~EnvGuard() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
    hand_out_environment();
  }
  EnvGuard& set(const std::string& v) {
    ::setenv(name_.c_str(), v.c_str(), 1);
    hand_out_environment();
    return *this;
  }
  EnvGuard& unset() {
    ::unsetenv(name_.c_str());
    hand_out_environment();
    return *this;
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

using EnvVars = std::map<std::string, std::optional<std::string>>;

// Sets (or, with nullopt / nullptr, unsets) environment variables for the life of the object.
class ScopedEnv {
 public:
  explicit ScopedEnv(const EnvVars& vars) {
    for (const auto& [k, v] : vars) apply(k, v);
    hand_out_environment();
  }
  ScopedEnv(const char* name, const char* value)
      : ScopedEnv(EnvVars{{name, value ? std::optional<std::string>(value) : std::nullopt}}) {}
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() {
    for (const auto& [k, v] : saved_) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    hand_out_environment();
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void apply(const std::string& k, const std::optional<std::string>& v) {
    if (!saved_.count(k)) {
      const char* old = ::getenv(k.c_str());
      saved_[k] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (v) ::setenv(k.c_str(), v->c_str(), 1);
    else ::unsetenv(k.c_str());
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qlm::test
