#pragma once
// Reading the columns of a result row with the store's type rules: a required text must be
// TEXT holding valid UTF-8, an optional text NULL or TEXT, an optional float NULL, REAL or
// INTEGER, a required float REAL or INTEGER, a 32-bit integer an INTEGER that fits.
// Anything else is a Db error naming the column ("Invalid column type Null at index: 0,
// name: id"), and the record read fails with it. Each reader answers a Result, so a record
// read is a list of QLM_TRY lines.
#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.hpp"

namespace qlm::db {

// A view of the statement's current row; valid while the statement stays on that row.
// Converts from a Statement, so a query callback may take a Row directly.
class Row {
 public:
  Row(const Statement& st) : st_(&st) {}  // NOLINT: implicit on purpose (see above)

  // Each names the column in its error by the statement's own name for it: the column
  // name, or the expression's text when it has no alias ("COALESCE(project_type,'book')").
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> opt_text(int col) const;
  Result<std::optional<double>> opt_f64(int col) const;
  // A required float: REAL or INTEGER (NULL is an error, as for any other kind).
  Result<double> f64(int col) const;
  Result<int32_t> i32(int col) const;
  // NULL as nullopt; any other value as SQLite converts it to an integer, within 32 bits.
  Result<std::optional<int32_t>> opt_i32(int col) const;

  // A stored flag: true only for the INTEGER 1, false for anything else; never fails.
  bool flag(int col) const;

  // The statement itself, for the few readers that take a column as SQLite converts it.
  const Statement& statement() const { return *st_; }

 private:
  const Statement* st_;
};

}  // namespace qlm::db
