/*
 * Carries out the statement and connection calls on SQLite's C interface and turns failing result
 * codes into errors. A query goes from prepare through bind_all to step, after which the column
 * readers see the current row; a statement used again is reset first. Statements borrow the
 * connection's raw handle, also for error text, while returned strings are copies that outlive the
 * next step.
 */
#include "db/sqlite.hpp"

#include <cerrno>
#include <cstring>

namespace qlm::db {

namespace {
// With a handle the text comes from the connection's latest error, so this must run before another
// call on that connection. `rc` serves only when there is no handle.
AppError db_error(sqlite3* db, int rc) {
  if (db) {
    // "database or disk is full" does not say which: the system's own text does.
    // (A short write leaves no system error number: SQLite reports that as full too.)
    if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_FULL) {
      const int err = sqlite3_system_errno(db);
      return AppError::db(std::strerror(err != 0 ? err : ENOSPC));
    }
    return AppError::db(sqlite3_errmsg(db));
  }
  return AppError::db(sqlite3_errstr(rc));
}
}  // namespace

Status Statement::bind(int index, const Value& v) {
  // The last branch is text. SQLITE_TRANSIENT makes SQLite copy the bytes, so the value need not
  // live until the step.
  int rc = std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(st_, index);
        else if constexpr (std::is_same_v<T, int64_t>) return sqlite3_bind_int64(st_, index, x);
        else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(st_, index, x);
        else return sqlite3_bind_text(st_, index, x.data(), static_cast<int>(x.size()), SQLITE_TRANSIENT);
      },
      v);
  if (rc != SQLITE_OK) return fail(db_error(db_, rc));
  return {};
}

Status Statement::bind_all(const std::vector<Value>& values) {
  // SQLite reads an unbound parameter as NULL, so too few values would otherwise go unnoticed. The
  // count is the highest number used: a statement with ?1 twice needs one value.
  if (static_cast<int>(values.size()) != sqlite3_bind_parameter_count(st_)) {
    return fail(AppError::db("Wrong number of parameters passed to query. Got " + std::to_string(values.size()) +
                             ", needed " + std::to_string(sqlite3_bind_parameter_count(st_))));
  }
  for (size_t i = 0; i < values.size(); ++i) QLM_TRY(bind(static_cast<int>(i + 1), values[i]));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(db_error(db_, rc));
}

Status Statement::reset() {
  // The code returned here would repeat the last step's failure, which step has already reported.
  // Bindings survive a reset, so they are cleared separately.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
  return {};
}

std::string Statement::text(int col) const {
  const unsigned char* p = sqlite3_column_text(st_, col);
  // A NULL column reads as an empty string; opt_text tells the two apart. The byte count is asked
  // for after the text, so it measures the UTF-8 form and keeps embedded zero bytes.
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, col)));
}

std::string Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(st_, col);
  return name ? name : "";
}

int Statement::column_index(std::string_view name) const {
  if (column_names_.empty()) {
    const int count = sqlite3_column_count(st_);
    column_names_.reserve(count);
    for (int col = 0; col < count; ++col) {
      const char* own = sqlite3_column_name(st_, col);
      column_names_.emplace_back(own ? own : "");
    }
  }
  // With two columns of the same name the leftmost wins.
  for (size_t col = 0; col < column_names_.size(); ++col) {
    if (column_names_[col] == name) return static_cast<int>(col);
  }
  return -1;
}

std::optional<std::string> Statement::opt_text(int col) const {
  // Tested first because the plain readers turn NULL into an empty string or zero.
  if (is_null(col)) return std::nullopt;
  return text(col);
}
std::optional<double> Statement::opt_real(int col) const {
  if (is_null(col)) return std::nullopt;
  return real(col);
}
std::optional<int64_t> Statement::opt_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return int64(col);
}

Result<Connection> Connection::open(const std::string& path) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open can still hand back a handle; it holds the error text, so it is read before
    // the close.
    AppError e = db_error(raw, rc);
    if (raw) sqlite3_close_v2(raw);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);
  return Connection(raw);
}

Status Connection::exec_batch(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // Copied before SQLite's buffer is freed.
    std::string text = err ? err : sqlite3_errstr(rc);
    sqlite3_free(err);
    return fail(AppError::db(text));
  }
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // The length is passed because a string_view need not end in a zero byte. Only the first
  // statement in the text is compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  if (rc != SQLITE_OK) return fail(db_error(db_, rc));
  return Statement(db_, st);
}

Result<int64_t> Connection::execute(std::string_view sql, const std::vector<Value>& params) {
  Statement st = QLM_TRY(prepare(sql));
  QLM_TRY(st.bind_all(params));
  QLM_TRY(st.step());
  // SQLite changes this count only on INSERT, UPDATE or DELETE; after another kind of statement it
  // is still the earlier one's.
  return static_cast<int64_t>(sqlite3_changes(db_));
}

}  // namespace qlm::db
