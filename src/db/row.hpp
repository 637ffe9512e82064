#pragma once
// Reading one column of a result row with the store's type rules: a required text must be
// TEXT holding valid UTF-8, an optional text NULL or TEXT, an optional float NULL, REAL or
// INTEGER, a 32-bit integer an INTEGER that fits. Anything else is a Db error naming the
// column, and the record read fails with it.
#include <cstdint>
#include <optional>
#include <string>

#include "db/sqlite.hpp"

namespace qlm::db {

Result<std::string> row_text(const Statement& row, int col, const char* name);
Result<std::optional<std::string>> row_opt_text(const Statement& row, int col, const char* name);
Result<std::optional<double>> row_opt_f64(const Statement& row, int col, const char* name);
Result<int32_t> row_get_i32(const Statement& row, int col, const char* name);

}  // namespace qlm::db
