/*
 * Turns members of one command's JSON payload into typed C++ values, or into an error that names
 * the key and the command. A typed read first records the key, then looks the member up, then
 * checks its JSON type and range; path and folder get the first steps by going through text.
 * Required reads fail on an absent key, while optional ones take an absent key and a null alike as
 * no value. The record of keys lives in mutable members, so const reads change it without a lock
 * and one reader belongs to one thread at a time.
 */
#include "app/args.hpp"

#include "util/paths.hpp"

#include <limits>

namespace qlm {

AppError Args::error(const char* key, const std::string& inner) const {
  return AppError::message(std::string("invalid args `") + key + "` for command `" + command_ + "`: " + inner);
}

// Runs before the payload is looked at, so an undeclared key fails even when the caller never sent
// it. Without a declaration nothing is recorded and every key passes.
Status Args::note_read(const char* key) const {
  if (!declared_) return {};
  const std::string_view wanted(key);
  for (size_t i = 0; i < declared_->size(); ++i) {
    if ((*declared_)[i] == wanted) {
      // read_ runs parallel to the declaration, one flag per key, so reading a key twice leaves
      // the same record.
      read_[i] = true;
      return {};
    }
  }
  undeclared_.emplace_back(wanted);
  return fail("internal error: command `" + command_ + "` read the argument `" + std::string(wanted) +
              "`, which its declaration does not list");
}

std::vector<std::string> Args::declared_reads() const {
  std::vector<std::string> out;
  if (!declared_) return out;
  for (size_t i = 0; i < declared_->size(); ++i) {
    if (read_[i]) out.emplace_back((*declared_)[i]);
  }
  return out;
}

const nlohmann::json* Args::member(const char* key) const {
  // A payload that is an array, a number or null has no members, so required keys then read as
  // missing and optional ones as empty.
  if (!payload_.is_object()) return nullptr;
  auto it = payload_.find(key);
  if (it == payload_.end()) return nullptr;
  return &*it;
}

AppError Args::missing(const char* key) const {
  return error(key, "command " + command_ + " missing required key " + key);
}

Result<std::string> Args::text(const char* key) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v) return fail(missing(key));
  // An explicit null ends here as a type error, not as a missing key.
  if (!v->is_string()) return fail(error(key, json_type_error(*v, "a string")));
  return v->get<std::string>();
}

Result<std::optional<std::string>> Args::opt_text(const char* key) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return fail(error(key, json_type_error(*v, "a string")));
  return std::optional<std::string>(v->get<std::string>());
}

Result<bool> Args::boolean(const char* key) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v) return fail(missing(key));
  if (!v->is_boolean()) return fail(error(key, json_type_error(*v, "a boolean")));
  return v->get<bool>();
}

Result<std::optional<bool>> Args::opt_bool(const char* key) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v || v->is_null()) return std::optional<bool>{};
  if (!v->is_boolean()) return fail(error(key, json_type_error(*v, "a boolean")));
  return std::optional<bool>(v->get<bool>());
}

Result<uint64_t> Args::u64(const char* key) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v) return fail(missing(key));
  // The JSON parser stores whole numbers without a minus sign as unsigned, so 5 passes, -5 gets
  // the range message below and 5.0 the type message.
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) return fail(error(key, "invalid value: integer `" + v->dump() + "`, expected u64"));
  return fail(error(key, json_type_error(*v, "u64")));
}

Result<uint32_t> Args::u32(const char* key) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v) return fail(missing(key));
  // The range is checked on the 64-bit value before narrowing: 4294967295 passes, while 4294967296
  // is refused instead of wrapping to 0.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
    return static_cast<uint32_t>(v->get<uint64_t>());
  if (v->is_number_integer() || v->is_number_unsigned())
    return fail(error(key, "invalid value: integer `" + v->dump() + "`, expected u32"));
  return fail(error(key, json_type_error(*v, "u32")));
}

Result<std::optional<uint32_t>> Args::opt_u32(const char* key) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v || v->is_null()) return std::optional<uint32_t>{};
  // u32 records the key a second time, which is harmless because an undeclared key has already
  // returned above.
  auto r = u32(key);
  if (!r) return fail(std::move(r.error()));
  return std::optional<uint32_t>(*r);
}

Result<std::optional<int32_t>> Args::opt_i32(const char* key) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v || v->is_null()) return std::optional<int32_t>{};
  // is_number_integer is true for unsigned values too, so they are excluded here: reading one
  // above the int64 range as int64_t would wrap it to a negative number.
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    auto n = v->get<int64_t>();
    if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max())
      return std::optional<int32_t>(static_cast<int32_t>(n));
    return fail(error(key, "invalid value: integer `" + v->dump() + "`, expected i32"));
  }
  if (v->is_number_unsigned()) {
    auto n = v->get<uint64_t>();
    // Only the upper end needs a check: 2147483647 passes and 2147483648 is refused.
    if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::optional<int32_t>(static_cast<int32_t>(n));
    return fail(error(key, "invalid value: integer `" + v->dump() + "`, expected i32"));
  }
  return fail(error(key, json_type_error(*v, "i32")));
}

Result<std::filesystem::path> Args::path(const char* key) const {
  auto t = text(key);
  if (!t) return fail(std::move(t.error()));
  if (t->find('\0') != std::string::npos) return fail(error(key, "a path must not hold a NUL character"));
  return std::filesystem::path(std::move(*t));
}

Result<std::filesystem::path> Args::folder(const char* key) const {
  auto t = text(key);
  if (!t) return fail(std::move(t.error()));
  auto f = user_folder(*t);
  // Wraps the folder rule's own message so that it names the key and command like other argument
  // errors.
  if (!f) return fail(error(key, f.error().what()));
  return std::move(*f);
}

Result<std::vector<std::string>> Args::text_list(const char* key) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v) return fail(missing(key));
  if (!v->is_array()) return fail(error(key, json_type_error(*v, "a sequence")));
  std::vector<std::string> out;
  for (const auto& e : *v) {
    // One element of another type fails the whole list; an empty array gives an empty list.
    if (!e.is_string()) return fail(error(key, json_type_error(e, "a string")));
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<const nlohmann::json*> Args::record(const char* key, const char* record_name) const {
  QLM_TRY(note_read(key));
  const auto* v = member(key);
  if (!v) return fail(missing(key));
  if (!v->is_object() && !v->is_array()) return fail(error(key, json_type_error(*v, (std::string("struct ") + record_name).c_str())));
  // Points into the caller's payload, not a copy, so it is valid only while that payload lives
  // unchanged.
  return v;
}

}  // namespace qlm
