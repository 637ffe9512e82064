#pragma once
// What a diagnostic bundle must never carry: the hosted gateway's key, bearer tokens,
// passwords written into links, and the user's name inside paths. Every entry's text
// passes through redact_text before it enters the archive.
#include <string>
#include <string_view>
#include <vector>

#include "db/settings.hpp"
#include "util/config.hpp"

namespace qlm::diagnostics {

// The marker a secret is replaced by.
inline constexpr const char* kRedacted = "[REDACTED]";

struct Redaction {
  // Home folders written as "~" (longest first): the HOME one the bundle names, and the
  // user database's entry for this user when it differs.
  std::vector<std::string> homes;
  // Secret texts replaced wherever they occur (the gateway keys in use).
  std::vector<std::string> secrets;
};

// The rules for this process: the home folders known, and the gateway keys of the
// settings and of the configuration (both variables the gateway reads, whichever of them
// it uses). Never fails.
Redaction redaction_for(const AppSettings& settings, const Config& config);

// `text` with, in this order: every secret replaced by [REDACTED]; the token after
// "Bearer" replaced; the password of a link ("scheme://user:password@host") replaced; the
// value after any name holding key, token, secret, password or authorization (any case,
// any separator inside the name, "=", ":", ":=" or "=>" after it) replaced; every home
// folder, and any other "/home/NAME", "/var/home/NAME" or "/Users/NAME" folder, written as
// "~"; the NAME of "/media/NAME" and "/run/media/NAME" replaced.
std::string redact_text(std::string_view text, const Redaction& rules);

}  // namespace qlm::diagnostics
