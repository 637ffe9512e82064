#include "diagnostics/redaction.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>

#include "llm/gateway.hpp"
#include "util/paths.hpp"
#include "util/regex.hpp"
#include "util/unicode_text.hpp"
#include "util/utf8_text.hpp"

namespace qlm::diagnostics {
namespace {

std::optional<std::string> password_entry_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir)
    return std::nullopt;
  return std::string(found->pw_dir);
}

// A home folder as text without its trailing "/"; nothing for "/" itself, whose
// replacement would turn every path separator into "~" and names nobody.
std::optional<std::string> home_text(std::string text) {
  text = utf8_lossy(text);
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  if (text.empty() || text == "/") return std::nullopt;
  return text;
}

void add_unique(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

Redaction redaction_for(const AppSettings& settings, const Config& config) {
  Redaction r;
  if (auto home = home_dir())
    if (auto t = home_text(home->string())) add_unique(r.homes, *t);
  if (auto entry = password_entry_home())
    if (auto t = home_text(*entry)) add_unique(r.homes, *t);
  std::sort(r.homes.begin(), r.homes.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });

  if (settings.helvaner_api_key && !is_blank(*settings.helvaner_api_key))
    add_unique(r.secrets, *settings.helvaner_api_key);
  // With the setting cleared, the gateway's own rule names the configured key.
  AppSettings from_environment = settings;
  from_environment.helvaner_api_key.reset();
  if (auto gateway = llm::gateway_config(from_environment, config); gateway && !gateway->api_key.empty())
    add_unique(r.secrets, gateway->api_key);
  // The second variable is a key too when the first one wins: a log may still carry it.
  for (const auto* key : {&config.gateway_api_key, &config.gateway_api_key_other})
    if (*key && !is_blank(**key)) add_unique(r.secrets, **key);
  return r;
}

std::string redact_text(std::string_view text, const Redaction& rules) {
  std::string out(text);
  for (const auto& secret : rules.secrets)
    if (!secret.empty()) out = replace_all_text(out, secret, kRedacted);

  static const Regex kBearer = Regex::fixed(R"((?i)\b(bearer)(\s+)[A-Za-z0-9\-._~+/]{8,}=*)");
  out = kBearer.replace_all(out, std::string("$1$2") + kRedacted);
  static const Regex kLinkPassword = Regex::fixed(R"((?i)\b([a-z][a-z0-9+.\-]*://[^\s/?#@:]*):[^\s/?#@]+@)");
  out = kLinkPassword.replace_all(out, std::string("$1:") + kRedacted + "@");
  // The value after a name that says it is secret, however the name is written ("api_key",
  // "API-KEY", "apiKey", "client.secret", "x-auth-token", "passwd", "Authorization") and
  // whatever joins them ("=", ":", ":=", "=>"): a quoted value keeps its quotes, a bare one
  // ends at white space or a separator, an authorization scheme word is kept.
  static const Regex kNamedSecret = Regex::fixed(
      R"((?i)((?<![\w.\-])["']?[\w.\-]*(?:key|token|secret|passw(?:or)?d|pass[_.\- ]word|pwd|authori[sz]ation))"
      R"([\w.\-]*["']?[ \t]*(?::=|=>|=|:)[ \t]*))"
      R"((?:(["'])(?:(?!\2)[^\\\n]|\\.)*\2|((?:bearer|basic|token|digest)[ \t]+)?[^\s"',;&]+))");
  out = kNamedSecret.replace_all(out, std::string("$1$2$3") + kRedacted + "$2");

  for (const auto& home : rules.homes) out = replace_all_text(out, home, "~");
  // Another account's home folder (a log written under another HOME) names a user too, and
  // so does a removable disk mounted under the user's name.
  static const Regex kOtherHome = Regex::fixed(R"((?<![\w.~])/(?:home|Users|var/home)/[^/\s"'<>:;,]+)");
  out = kOtherHome.replace_all(out, "~");
  static const Regex kMedia = Regex::fixed(R"((?<![\w.~])(/(?:run/)?media/)[^/\s"'<>:;,]+)");
  return kMedia.replace_all(out, std::string("$1") + kRedacted);
}

}  // namespace qlm::diagnostics
