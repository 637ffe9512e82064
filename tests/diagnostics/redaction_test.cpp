#include "diagnostics/redaction.hpp"

#include <gtest/gtest.h>

namespace qlm {
namespace {

using diagnostics::Redaction;

TEST(DiagnosticRedaction, SecretsAndHomeFoldersNeverPass) {
  const Redaction rules{{"/home/ann/private", "/home/ann"}, {"sk-live-0123456789"}};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"key=sk-live-0123456789 sent", "key=[REDACTED] sent"},
      {"Authorization: Bearer eyJhbGciOi.payload.sig==", "Authorization: Bearer [REDACTED]"},
      {"authorization: bearer abcdefgh12345678", "authorization: bearer [REDACTED]"},
      {"GET https://bob:hunter2@example.com/x?y=1", "GET https://bob:[REDACTED]@example.com/x?y=1"},
      {"proxy http://:secret@proxy:8080 and ftp://u:p%40ss@h/", "proxy http://:[REDACTED]@proxy:8080 and ftp://u:[REDACTED]@h/"},
      {"model /home/ann/.local/share/x.gguf", "model ~/.local/share/x.gguf"},
      {"cwd /home/ann/private/b", "cwd ~/b"},
      {"from /home/zed/work and /Users/ann/Library", "from ~/work and ~/Library"},
      {"plain text: https://example.com/a@b /homework /var/home", "plain text: https://example.com/a@b /homework /var/home"},
      {"the bearer of news", "the bearer of news"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::redact_text(c.in, rules), c.out) << c.in;
}

TEST(DiagnosticRedaction, ValuesAfterSecretNamesInAnySpellingAndEveryUsersFolders) {
  const Redaction rules{{"/home/ann"}, {}};
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"api_key=sk-abc123 next", "api_key=[REDACTED] next"},
      {"API-KEY: sk-abc123", "API-KEY: [REDACTED]"},
      {"apiKey = \"sk abc 123\", more", "apiKey = \"[REDACTED]\", more"},
      {"{\"token\": \"ghp_0123456789\"}", "{\"token\": \"[REDACTED]\"}"},
      {"token: ghp_0123456789", "token: [REDACTED]"},
      {"password=hunter2&user=ann", "password=[REDACTED]&user=ann"},
      {"Pass_Word := 'o\\'brien'", "Pass_Word := '[REDACTED]'"},
      {"passwd=x1 pwd=x2", "passwd=[REDACTED] pwd=[REDACTED]"},
      {"client.secret=>s3cr3t;", "client.secret=>[REDACTED];"},
      {"export HELVANER_API_KEY=sk-other-key", "export HELVANER_API_KEY=[REDACTED]"},
      {"X-Auth-Token:abc", "X-Auth-Token:[REDACTED]"},
      {"Authorization: Basic YWxhZGRpbjpvcGVu", "Authorization: Basic [REDACTED]"},
      {"authorisation=short", "authorisation=[REDACTED]"},
      {"GET /x?access_token=abc&page=2", "GET /x?access_token=[REDACTED]&page=2"},
      {"/media/bob/USB STICK/book.epub", "/media/[REDACTED]/USB STICK/book.epub"},
      {"/run/media/carol/disk/x", "/run/media/[REDACTED]/disk/x"},
      {"/var/home/dave/.config", "~/.config"},
      {"a plain line: nothing secret here", "a plain line: nothing secret here"},
      {"the key point is this", "the key point is this"},
  };
  for (const auto& c : cases) EXPECT_EQ(diagnostics::redact_text(c.in, rules), c.out) << c.in;
}

TEST(DiagnosticRedaction, BothGatewayVariablesAreSecretWhicheverTheGatewayUses) {
  Config config;
  config.gateway_api_key = "sk-first-variable";
  config.gateway_api_key_other = "sk-second-variable";
  const Redaction rules = diagnostics::redaction_for(AppSettings{}, config);
  EXPECT_EQ(diagnostics::redact_text("sk-first-variable sk-second-variable", rules), "[REDACTED] [REDACTED]");
}

}  // namespace
}  // namespace qlm
