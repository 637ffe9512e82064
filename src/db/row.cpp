#include "db/row.hpp"

#include <limits>

#include "util/utf8_text.hpp"

namespace qlm::db {
namespace {

const char* type_name(int t) {
  switch (t) {
    case SQLITE_NULL: return "Null";
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    default: return "Blob";
  }
}

AppError invalid_type(const Statement& row, int col, const char* name) {
  return AppError::db("Invalid column type " + std::string(type_name(row.column_type(col))) +
                      " at index: " + std::to_string(col) + ", name: " + name);
}

Result<std::string> checked_text(const Statement& row, int col) {
  std::string s = row.text(col);
  if (!is_valid_utf8(s))
    return fail(AppError::db("Conversion error from type Text at index: " + std::to_string(col) + ", invalid utf-8"));
  return s;
}

}  // namespace

Result<std::string> row_text(const Statement& row, int col, const char* name) {
  if (row.column_type(col) != SQLITE_TEXT) return fail(invalid_type(row, col, name));
  return checked_text(row, col);
}

Result<std::optional<std::string>> row_opt_text(const Statement& row, int col, const char* name) {
  int t = row.column_type(col);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return fail(invalid_type(row, col, name));
  auto s = checked_text(row, col);
  if (!s) return fail(std::move(s.error()));
  return std::optional<std::string>(std::move(*s));
}

Result<std::optional<double>> row_opt_f64(const Statement& row, int col, const char* name) {
  int t = row.column_type(col);
  if (t == SQLITE_NULL) return std::optional<double>{};
  if (t == SQLITE_FLOAT) return std::optional<double>(row.real(col));
  if (t == SQLITE_INTEGER) return std::optional<double>(static_cast<double>(row.int64(col)));
  return fail(invalid_type(row, col, name));
}

Result<int32_t> row_get_i32(const Statement& row, int col, const char* name) {
  if (row.column_type(col) != SQLITE_INTEGER) return fail(invalid_type(row, col, name));
  int64_t v = row.int64(col);
  if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
    return fail(AppError::db("Integer " + std::to_string(v) + " out of range at index " + std::to_string(col)));
  return static_cast<int32_t>(v);
}

}  // namespace qlm::db
