#pragma once
// The studio's tables and their numbered migrations. The store's PRAGMA user_version is
// the number of the last migration applied to it; each migration runs in one transaction
// with the recording of its number.
#include "db/sqlite.hpp"

namespace qlm::db {

// The number of the last migration: what migrate_schema leaves in user_version.
inline constexpr int kSchemaVersion = 9;

// The store's user_version.
Result<int> schema_version(Connection& c) REQUIRES(c);

// Brings the store up to kSchemaVersion: a new store gets every migration, a numbered one
// those after its number. A store from before the numbering (user_version 0 with tables)
// is read once for what it has: missing tables and columns are added and kSchemaVersion
// recorded, all in one transaction. A failing step leaves the store at its last number.
Status migrate_schema(Connection& c) REQUIRES(c);

}  // namespace qlm::db
