#pragma once
// Reading the columns of a result row with the store's type rules: a required text must be
// TEXT holding valid UTF-8, an optional text NULL or TEXT, an optional float NULL, REAL or
// INTEGER, a required float REAL or INTEGER, a 32-bit integer an INTEGER that fits.
// Anything else is a Db error naming the column ("Invalid column type Null at index: 0,
// name: id"), and the record read fails with it. Each reader answers a Result, so a record
// read is a list of QLM_TRY lines. A column is read by its name in the SELECT list (an
// item's alias, else its column name: "id" for "s.id"), or through a record's field table
// (db/record_fields.hpp), which knows each field's position from its SELECT list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

  // The position of the column the statement names `name` (the first, should two share
  // it); a name the row lacks is the Db error "no column named `name`".
  Result<int> column(std::string_view name) const;
  // The readers above by column name; each fails as its positional form does, or for a
  // name the row lacks.
  Result<std::string> text(std::string_view name) const;
  Result<std::optional<std::string>> opt_text(std::string_view name) const;
  Result<std::optional<double>> opt_f64(std::string_view name) const;
  Result<double> f64(std::string_view name) const;
  Result<int32_t> i32(std::string_view name) const;
  Result<std::optional<int32_t>> opt_i32(std::string_view name) const;
  Result<bool> flag(std::string_view name) const;

  // Columns read as SQLite converts any stored value (bytes taken as they are), for the
  // readers that never refuse a value; these fail only for a name the row lacks (and the
  // not-NULL text for a NULL, with the Null type error above).
  Result<std::optional<std::string>> converted_opt_text(std::string_view name) const;  // NULL: nullopt
  Result<std::string> converted_text(std::string_view name) const;                     // NULL: ""
  Result<std::string> converted_text_not_null(std::string_view name) const;
  Result<int64_t> converted_int64(std::string_view name) const;  // NULL: 0

  // The statement itself, for the few readers that take a column as SQLite converts it.
  const Statement& statement() const { return *st_; }

 private:
  const Statement* st_;
};

}  // namespace qlm::db
