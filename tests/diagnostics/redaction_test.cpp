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

}  // namespace
}  // namespace qlm
