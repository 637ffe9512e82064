/*
 * Runs the built program as a child process for each command, with its home and data folders under
 * a directory the test owns. invoke_ok and invoke_refused both go through run_invoke and differ in
 * the exit code they expect, 0 or 1. A start that fails throws, while a wrong exit code is
 * recorded as a test failure and the test goes on.
 */
#include "test_support.hpp"

#include "engine_handshake.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace qlm::test {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qlm-test-XXXXXX").string();
  // mkdtemp replaces the X characters inside tmpl, so the string holds the real folder name only
  // after this call.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload taking an error code does not report failures by throwing, which a destructor
  // must not do.
  std::filesystem::remove_all(path_, ec);
}

std::string encode_component(const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned: a negative char would be invalid for isalnum and would index
  // before the start of hex. Byte 0xC3 gives "%C3".
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::filesystem::path data_dir_for(const std::filesystem::path& home) {
  return home / "data" / "com.tarnholt.quillmere";
}

ProcessOutput run_invoke(const std::filesystem::path& home, const std::string& name, const std::string& json) {
  ProcessSpec spec;
  spec.argv = {QLM_BINARY, "invoke", name, json};
  // The stand-in engines a test may point the studio at prove this secret (engine_handshake.hpp).
  spec.env_set = {{"HOME", home.string()},
                  {"XDG_DATA_HOME", (home / "data").string()},
                  {"QLM_CREDENTIAL_STORE", "memory"},
                  {"QLM_ENGINE_SECRET", kStandInSecret}};
  // No child inherits the gateway key; the studio under test is handed the one a test set.
  for (const char* key : {"HELVANER_API_KEY", "HELVANE_API_KEY"})
    if (const char* v = std::getenv(key)) spec.env_set[key] = v;
  spec.timeout = std::chrono::seconds(60);
  auto r = run_process(spec);
  if (!r) throw std::runtime_error("cannot start quillmere: " + r.error().what());
  return *r;
}

nlohmann::json invoke_ok(const std::filesystem::path& home, const std::string& name, const nlohmann::json& args) {
  auto out = run_invoke(home, name, args.dump());
  EXPECT_EQ(out.exit_code, 0) << name << " " << args.dump() << ": " << out.err;
  // EXPECT_EQ does not leave the function, and parsing the output of a failed command could throw.
  if (out.exit_code != 0) return nullptr;
  return nlohmann::json::parse(out.out);
}

std::string invoke_refused(const std::filesystem::path& home, const std::string& name, const nlohmann::json& args) {
  auto out = run_invoke(home, name, args.dump());
  EXPECT_EQ(out.exit_code, 1) << name << " " << args.dump() << ": " << out.out;
  return out.err;
}

std::string nested(const std::string& open, size_t depth, const std::string& inner, const std::string& close) {
  std::string out;
  for (size_t i = 0; i < depth; ++i) out += open;
  out += inner;
  for (size_t i = 0; i < depth; ++i) out += close;
  return out;
}

}  // namespace qlm::test
