#pragma once
// Reading one command's arguments from its JSON payload under their camelCase keys.
// Every failure is "invalid args `KEY` for command `NAME`: INNER"; values are never
// converted (a string "true" is not a boolean, 1.0 is not an integer).
//
// A command's reader knows the keys its declaration lists (src/app/commands.json, handed
// over by the dispatcher) and reads no other: asking for an undeclared key is a fault of
// the handler, answered as an internal error whatever the payload holds. The reader notes
// which keys were asked for, so a test can hold every handler to its declaration.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm {

class Args {
 public:
  // A reader for calls without a declaration (the shell's plugin calls): any key may be read.
  Args(std::string command, const nlohmann::json& payload) : command_(std::move(command)), payload_(payload) {}
  // A command's reader: only the `declared` keys may be read. `declared` must outlive it.
  Args(std::string command, const nlohmann::json& payload, std::span<const std::string_view> declared)
      : command_(std::move(command)), payload_(payload), declared_(declared), read_(declared.size(), false) {}

  const std::string& command() const { return command_; }
  Result<std::string> text(const char* key) const;
  Result<std::optional<std::string>> opt_text(const char* key) const;
  Result<bool> boolean(const char* key) const;
  Result<std::optional<bool>> opt_bool(const char* key) const;
  Result<uint64_t> u64(const char* key) const;
  Result<uint32_t> u32(const char* key) const;
  Result<std::optional<uint32_t>> opt_u32(const char* key) const;
  Result<std::optional<int32_t>> opt_i32(const char* key) const;
  Result<std::vector<std::string>> text_list(const char* key) const;
  // A text that names a file. A NUL character is refused: the system would cut the name
  // there and act on another file than the one the text names.
  Result<std::filesystem::path> path(const char* key) const;
  // A folder the user chose: a leading "~" expanded, anything but an absolute path refused
  // (util/paths user_folder), so nothing lands in whatever folder the program started in.
  Result<std::filesystem::path> folder(const char* key) const;
  // A whole record: the member itself, for the record's own reader; missing or null fails.
  Result<const nlohmann::json*> record(const char* key, const char* record_name) const;

  // The argument error with an inner message (for record readers' own messages).
  AppError error(const char* key, const std::string& inner) const;

  // The declared keys asked for so far, in the declaration's order, and the undeclared
  // ones a handler tried (each refused).
  std::vector<std::string> declared_reads() const;
  const std::vector<std::string>& undeclared_reads() const { return undeclared_; }

 private:
  // Notes the key as asked for; fails, and notes it as a fault, when it is not declared.
  Status note_read(const char* key) const;
  const nlohmann::json* member(const char* key) const;
  AppError missing(const char* key) const;
  std::string command_;
  const nlohmann::json& payload_;
  std::optional<std::span<const std::string_view>> declared_;
  mutable std::vector<bool> read_;
  mutable std::vector<std::string> undeclared_;
};


}  // namespace qlm
