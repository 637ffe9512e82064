/*
 * Checks the rules that decide what the page may ask of the program: which plugin operations it
 * may call, which links it may open and which file paths it may reach. The rules are separate
 * functions without shared state, so a request may have to pass more than one of them. Links go
 * through two different rules, and the one for the shell plugin also looks at what follows the
 * scheme. The refusal texts tested must name the operation, link or path that was turned down.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

namespace qlm::shell {
namespace {

// A grant belongs to the plugin and operation together, so allowing one operation says nothing
// about its neighbours: "open" is granted for the shell plugin while "execute" and "spawn" are
// not. A new operation that writes, deletes or starts something belongs among the false rows.
TEST(Permissions, TheGrantCoversReadingAndBoxesButNothingThatWritesOrStarts) {
  struct Case {
    const char* plugin;
    const char* op;
    bool granted;
  } cases[] = {
      {"dialog", "message", true},        {"dialog", "confirm", true},       {"dialog", "open", true},
      {"dialog", "save", true},           {"opener", "open_url", true},      {"shell", "open", true},
      {"fs", "read_text_file", true},     {"fs", "exists", true},            {"event", "listen", true},
      {"window", "toggle_maximize", true},
      {"fs", "write_text_file", false},   {"fs", "write_file", false},       {"fs", "remove", false},
      {"fs", "rename", false},            {"fs", "copy_file", false},        {"shell", "execute", false},
      {"shell", "spawn", false},          {"process", "exit", false},        {"window", "close", false},
      {"window", "set_size", false},      {"webview", "create_webview", false},
      {"window-state", "save_window_state", false},
      {"window-state", "restore_state", false},
  };
  for (const auto& c : cases) EXPECT_EQ(operation_granted(c.plugin, c.op), c.granted) << c.plugin << ":" << c.op;
  // The refusal joins the two names with a colon, so the user can tell which grant is lacking.
  EXPECT_NE(operation_refusal("fs", "write_text_file").find("fs:write_text_file"), std::string::npos);
}

TEST(Permissions, TheLinkOpenerTakesFourPatterns) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a", true}, {"http://example.com", true}, {"mailto:someone@example.com", true},
      {"tel:+441234", true},           {"ftp://example.com", false}, {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},  {"data:text/html,x", false},  {"HTTPS://example.com", false},
      {"", false},                     {"smb://host/share", false},
  };
  for (const auto& c : cases) EXPECT_EQ(link_allowed(c.url), c.allowed) << c.url;
  EXPECT_NE(link_refusal("ftp://x").find("ftp://x"), std::string::npos);
}

TEST(Permissions, TheShellOpenRuleWantsAWordAndOneMoreCharacter) {
  struct Case {
    const char* target;
    bool allowed;
  } cases[] = {
      {"https://example.com", true}, {"http://ab", true},     {"mailto:me@example.com", true},
      {"tel:12", true},              {"https://a", false},    {"https://", false},
      {"https://-x.com", false},     {"tel:1", false},        {"mailto:", false},
      {"file:///tmp/x", false},      {"https://a\nb", false}, {"ftp://example.com", false},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_open_allowed(c.target), c.allowed) << c.target;
}

// A path is in scope if it is one of the folders or lies below one. Names are compared whole, so a
// sibling folder that merely begins with the same text, ending in "-other", stays outside.
// Relative paths and paths that climb out through ".." are refused as well.
TEST(Permissions, FileAccessStaysInsideTheApplicationFolders) {
  AppFolders f;
  f.config = f.data = f.local_data = "/home/u/.local/share/com.tarnholt.quillmere";
  // The trailing slash is deliberate input: the folder must still match when a request names it
  // without one.
  f.cache = "/home/u/.cache/com.tarnholt.quillmere/";
  f.log = "/home/u/.local/state/com.tarnholt.quillmere";
  struct Case {
    const char* path;
    bool allowed;
  } cases[] = {
      {"/home/u/.local/share/com.tarnholt.quillmere", true},
      {"/home/u/.local/share/com.tarnholt.quillmere/studio.db", true},
      {"/home/u/.local/share/com.tarnholt.quillmere/projects/p1/manuscript.txt", true},
      {"/home/u/.cache/com.tarnholt.quillmere", true},
      {"/home/u/.cache/com.tarnholt.quillmere/webview/x", true},
      {"/home/u/.local/state/com.tarnholt.quillmere/app.log", true},
      {"/home/u/Documents/book.txt", false},
      {"/home/u/.local/share/com.tarnholt.quillmere-other/x", false},
      {"/home/u/.local/share/com.tarnholt.quillmere/../../../../etc/passwd", false},
      {"/home/u/.local/share", false},
      {"relative/studio.db", false},
      {"/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_in_scope(f, c.path), c.allowed) << c.path;
  EXPECT_NE(path_refusal("/home/u/Documents/book.txt").find("/home/u/Documents/book.txt"), std::string::npos);
}

}  // namespace
}  // namespace qlm::shell
