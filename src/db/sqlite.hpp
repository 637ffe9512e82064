#pragma once
// A thin layer over SQLite: prepared statements with numbered parameters only, every
// failure an AppError::Db carrying SQLite's own text.
#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "util/error.hpp"
#include "util/mutex.hpp"

namespace qlm::db {

// The display text of a missing row; the error itself is no_row_error(), told apart by
// AppError::is_not_found().
inline constexpr const char* kNoRows = "Query returned no rows";

// The one error for "the row asked for is not there": a Db error of the not-found kind.
inline AppError no_row_error() { return AppError::db_not_found(kNoRows); }

class Connection;

namespace detail {
// The value type of a Result, or the type itself when it is none.
template <typename T>
struct result_value {
  using type = T;
};
template <typename T>
struct result_value<Result<T>> {
  using type = T;
};
template <typename T>
using result_value_t = typename result_value<T>::type;
}  // namespace detail

// A bound value: null, integer, real or text.
using Value = std::variant<std::nullptr_t, int64_t, double, std::string>;

inline Value opt_text(const std::optional<std::string>& v) { return v ? Value(*v) : Value(nullptr); }
inline Value opt_real(const std::optional<double>& v) { return v ? Value(*v) : Value(nullptr); }
inline Value opt_int(const std::optional<int64_t>& v) { return v ? Value(*v) : Value(nullptr); }

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Statement(Statement&& o) noexcept
      : db_(o.db_), st_(std::exchange(o.st_, nullptr)), column_names_(std::move(o.column_names_)) {}
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      finalize();
      db_ = o.db_;
      st_ = std::exchange(o.st_, nullptr);
      column_names_ = std::move(o.column_names_);
    }
    return *this;
  }
  ~Statement() { finalize(); }

  // Binds ?1..?n in order.
  Status bind_all(const std::vector<Value>& values);
  Status bind(int index, const Value& v);
  // Steps once: true when a row is ready, false when done.
  Result<bool> step();
  Status reset();

  bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  int64_t int64(int col) const { return sqlite3_column_int64(st_, col); }
  double real(int col) const { return sqlite3_column_double(st_, col); }
  std::string text(int col) const;
  std::optional<std::string> opt_text(int col) const;
  std::optional<double> opt_real(int col) const;
  std::optional<int64_t> opt_int64(int col) const;
  int column_type(int col) const { return sqlite3_column_type(st_, col); }
  int column_count() const { return sqlite3_column_count(st_); }
  // The statement's name for a result column: its alias, its name, or the expression's text.
  std::string column_name(int col) const;
  // The result column of that name, or -1; compared in place, so a read by name costs no copy.
  int column_index(std::string_view name) const;

 private:
  void finalize() {
    if (st_) sqlite3_finalize(st_);
    st_ = nullptr;
    column_names_.clear();
  }
  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
  // The result columns' names, copied at the first read by name (SQLite's own may move when
  // it prepares the statement again after a schema change).
  mutable std::vector<std::string> column_names_;
};

// The connection is the capability the lock analysis knows as "the database lock": a
// function that takes a Connection is storage and is declared REQUIRES(c), so only code
// that holds the database lock (AppState's DbLock, db/state.hpp) can reach the store.
class CAPABILITY("database lock") Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Connection& operator=(Connection&& o) noexcept {
    if (this != &o) { close(); db_ = std::exchange(o.db_, nullptr); }
    return *this;
  }
  ~Connection() { close(); }

  // Opens read-write, creating the file, URI names accepted, no per-connection mutex,
  // extended result codes on, busy time-out 5 s.
  static Result<Connection> open(const std::string& path);

  sqlite3* raw() const { return db_; }
  // Runs a batch of statements without parameters.
  Status exec_batch(const std::string& sql) REQUIRES(this);
  Result<Statement> prepare(std::string_view sql) REQUIRES(this);
  // Runs one statement with parameters; answers the number of changed rows.
  Result<int64_t> execute(std::string_view sql, const std::vector<Value>& params = {}) REQUIRES(this);
  // Runs a query and calls `row` for each result row (with the Statement, or a db::Row
  // view of it); a `row` answering a Status stops the query at its first error.
  template <typename F>
  Status query(std::string_view sql, const std::vector<Value>& params, F&& row) REQUIRES(this) {
    Statement st = QLM_TRY(prepare(sql));
    QLM_TRY(st.bind_all(params));
    while (QLM_TRY(st.step())) {
      if constexpr (std::is_same_v<std::invoke_result_t<F, Statement&>, Status>) {
        QLM_TRY(row(st));
      } else {
        row(st);
      }
    }
    return {};
  }
  // Runs a query that must answer a row and maps it; no row is no_row_error() ("Query
  // returned no rows"). A `map` answering a Result is flattened: its error is the query's error.
  template <typename F>
  Result<detail::result_value_t<std::invoke_result_t<F, Statement&>>> query_row(std::string_view sql,
                                                                                const std::vector<Value>& params,
                                                                                F&& map) REQUIRES(this) {
    Statement st = QLM_TRY(prepare(sql));
    QLM_TRY(st.bind_all(params));
    if (!QLM_TRY(st.step())) return fail(no_row_error());
    return map(st);
  }
  Status begin() REQUIRES(this) { return exec_batch("BEGIN IMMEDIATE"); }
  Status commit() REQUIRES(this) { return exec_batch("COMMIT"); }
  void rollback() REQUIRES(this) { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }
  std::string last_error() const { return db_ ? sqlite3_errmsg(db_) : "database is closed"; }

 private:
  void close() {
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
  }
  sqlite3* db_ = nullptr;
};

// Runs `body(c)` inside one transaction: committed when it succeeds, rolled back otherwise.
// The body is handed the connection, so it reaches the store only through the one whose
// lock its caller holds; it is declared REQUIRES on its parameter
// (`[&](db::Connection& db) REQUIRES(db) -> Status {...}`), since the lock analysis looks at
// a lambda on its own. The analysis cannot follow the call of such a lambda through this
// template (it names the lambda object, not its parameter), so the call is left unchecked
// here: the caller's hold of `c` is checked at every use of transaction instead.
template <typename F>
std::invoke_result_t<F&, Connection&> transaction(Connection& c, F&& body) REQUIRES(c) NO_THREAD_SAFETY_ANALYSIS {
  QLM_TRY(c.begin());
  auto r = body(c);
  if (!r) {
    c.rollback();
    return r;
  }
  if (auto cm = c.commit(); !cm) {
    c.rollback();
    return fail(std::move(cm.error()));
  }
  return r;
}

}  // namespace qlm::db
