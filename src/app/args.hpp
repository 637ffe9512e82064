#pragma once
// Reading one command's arguments from its JSON payload under their camelCase keys.
// Every failure is "invalid args `KEY` for command `NAME`: INNER"; values are never
// converted (a string "true" is not a boolean, 1.0 is not an integer).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/json.hpp"

namespace qlm {

class Args {
 public:
  Args(std::string command, const nlohmann::json& payload) : command_(std::move(command)), payload_(payload) {}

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

 private:
  const nlohmann::json* member(const char* key) const;
  AppError missing(const char* key) const;
  std::string command_;
  const nlohmann::json& payload_;
};


}  // namespace qlm
