/*
 * Turns the columns of a statement's current row into typed values or a Db error. The strict
 * readers test the stored type before they fetch a value, and the text ones then check its UTF-8.
 * The readers by name look up the position first, then hand over to the positional reader or, for
 * the converted forms, go straight to the statement and skip those checks. Nothing is cached here,
 * so each call reads whatever row the statement is on.
 */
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

AppError invalid_type(const Statement& st, int col) {
  return AppError::db("Invalid column type " + std::string(type_name(st.column_type(col))) +
                      " at index: " + std::to_string(col) + ", name: " + st.column_name(col));
}

// Callers have already established that the column is TEXT, so only the bytes are left to check.
Result<std::string> checked_text(const Statement& st, int col) {
  std::string s = st.text(col);
  if (!is_valid_utf8(s))
    return fail(AppError::db("Conversion error from type Text at index: " + std::to_string(col) + ", invalid utf-8"));
  return s;
}

}  // namespace

Result<std::string> Row::text(int col) const {
  if (st_->column_type(col) != SQLITE_TEXT) return fail(invalid_type(*st_, col));
  return checked_text(*st_, col);
}

Result<std::optional<std::string>> Row::opt_text(int col) const {
  int t = st_->column_type(col);
  if (t == SQLITE_NULL) return std::optional<std::string>{};
  if (t != SQLITE_TEXT) return fail(invalid_type(*st_, col));
  return std::optional<std::string>(QLM_TRY(checked_text(*st_, col)));
}

Result<std::optional<double>> Row::opt_f64(int col) const {
  int t = st_->column_type(col);
  if (t == SQLITE_NULL) return std::optional<double>{};
  if (t == SQLITE_FLOAT) return std::optional<double>(st_->real(col));
  if (t == SQLITE_INTEGER) return std::optional<double>(static_cast<double>(st_->int64(col)));
  return fail(invalid_type(*st_, col));
}

Result<double> Row::f64(int col) const {
  // With NULL ruled out here, opt_f64 gives either a number or an error that QLM_TRY returns, so
  // value() cannot meet an empty optional.
  if (st_->column_type(col) == SQLITE_NULL) return fail(invalid_type(*st_, col));
  return QLM_TRY(opt_f64(col)).value();
}

Result<int32_t> Row::i32(int col) const {
  // Stricter than opt_i32, which converts: a TEXT '12' is refused here but read there as 12.
  if (st_->column_type(col) != SQLITE_INTEGER) return fail(invalid_type(*st_, col));
  return QLM_TRY(opt_i32(col)).value();
}

Result<std::optional<int32_t>> Row::opt_i32(int col) const {
  auto v = st_->opt_int64(col);
  if (!v) return std::optional<int32_t>{};
  // Compared while still 64 bits wide, because the cast below would change a value such as
  // 2147483648 instead of failing.
  if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    return fail(AppError::db("Integer " + std::to_string(*v) + " out of range at index " + std::to_string(col)));
  return std::optional<int32_t>(static_cast<int32_t>(*v));
}

// The type test keeps out values that merely convert to 1, such as REAL 1.5 or TEXT '1'.
bool Row::flag(int col) const { return st_->column_type(col) == SQLITE_INTEGER && st_->int64(col) == 1; }

Result<int> Row::column(std::string_view name) const {
  // Position 0 is a real column; only a negative index means the name was not found.
  if (const int col = st_->column_index(name); col >= 0) return col;
  return fail(AppError::db("no column named `" + std::string(name) + "`"));
}

Result<std::string> Row::text(std::string_view name) const { return text(QLM_TRY(column(name))); }
Result<std::optional<std::string>> Row::opt_text(std::string_view name) const {
  return opt_text(QLM_TRY(column(name)));
}
Result<std::optional<double>> Row::opt_f64(std::string_view name) const { return opt_f64(QLM_TRY(column(name))); }
Result<double> Row::f64(std::string_view name) const { return f64(QLM_TRY(column(name))); }
Result<int32_t> Row::i32(std::string_view name) const { return i32(QLM_TRY(column(name))); }
Result<std::optional<int32_t>> Row::opt_i32(std::string_view name) const { return opt_i32(QLM_TRY(column(name))); }
Result<bool> Row::flag(std::string_view name) const { return flag(QLM_TRY(column(name))); }

Result<std::optional<std::string>> Row::converted_opt_text(std::string_view name) const {
  return st_->opt_text(QLM_TRY(column(name)));
}

Result<std::string> Row::converted_text(std::string_view name) const { return st_->text(QLM_TRY(column(name))); }

Result<std::string> Row::converted_text_not_null(std::string_view name) const {
  const int col = QLM_TRY(column(name));
  // Has to come before text(), which would turn the NULL into an empty string.
  if (st_->is_null(col)) return fail(invalid_type(*st_, col));
  return st_->text(col);
}

// Text that is no number also converts to 0, so a 0 does not prove that one was stored.
Result<int64_t> Row::converted_int64(std::string_view name) const { return st_->int64(QLM_TRY(column(name))); }

}  // namespace qlm::db
