#pragma once
// The studio's tables, created in two groups; later columns are added by the migrations.
namespace qlm::db {
extern const char* const kSchemaGroup1;
extern const char* const kSchemaGroup2;
}  // namespace qlm::db
