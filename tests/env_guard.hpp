#pragma once
// Sets or clears one environment variable for a test and restores it afterwards.
#include <cstdlib>
#include <optional>
#include <string>

namespace qlm::test {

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
  }
  EnvGuard& set(const std::string& v) {
    ::setenv(name_.c_str(), v.c_str(), 1);
    return *this;
  }
  EnvGuard& unset() {
    ::unsetenv(name_.c_str());
    return *this;
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace qlm::test
