// Reads one cell of a SQLite file with a query of the test's own, to check
// what the "dbengine" stand-in stored. Header-only: only tests that link
// SQLite (through the stand-in) include it.
#pragma once

#include <sqlite3.h>

#include <string>

namespace baloot::testsupport {

// The first row's first column as text ("" for NULL); "<none>" when the
// query fails or finds no row.
inline std::string SqliteCell(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string out = "<none>";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    out = t ? reinterpret_cast<const char*>(t) : "";
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

}  // namespace baloot::testsupport
