// The stand-in's pieces below the handlers: a thin SQLite wrapper, the
// procedure table and the schema. Used only inside the stand-in, under the
// engine's mutex.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "devplatform/dbengine/batch.h"
#include "servers/micros/dbengine/proto/dbengine.h"

struct sqlite3;
struct sqlite3_stmt;

namespace baloot::devplatform::dbengine {

using micros::dbengine::proto::Cell;
using micros::dbengine::proto::Row;

// A SQLite failure or a refused call; the batch's transaction is rolled back
// and the text becomes the call's error.
struct DbError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql);
  ~Stmt();
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  Stmt& bind(int i, std::int64_t v);
  Stmt& bind(int i, double v);
  Stmt& bind(int i, const std::string& v);
  Stmt& bindBlob(int i, const std::string& v);
  // True while there is a row; throws DbError on failure.
  bool step();
  // Runs to the end.
  void run();
  std::int64_t i(int col) const;
  double d(int col) const;
  std::string s(int col) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

void Exec(sqlite3* db, const char* sql);
std::int64_t Changes(sqlite3* db);

// One result set.
struct Result {
  std::vector<std::string> columns;
  std::vector<Row> rows;
};

enum class ArgKind { Int, Text, Float };

struct ArgSpec {
  const char* name;
  ArgKind kind;
  bool output = false;
};

// The parameters of one call, checked against the procedure's ArgSpecs.
class Args {
 public:
  explicit Args(std::vector<BatchParam>& params) : params_(params) {}
  std::int64_t Int(const char* name) const;
  const std::string& Text(const char* name) const;
  double Float(const char* name) const;
  void Set(const char* name, std::int64_t v);
  void Set(const char* name, std::string v);
  std::int64_t returnValue = 0;

 private:
  BatchParam& find(const char* name) const;
  std::vector<BatchParam>& params_;
};

using ProcFn = void (*)(sqlite3*, Args&, Result&);

struct ProcDef {
  std::vector<ArgSpec> params;
  ProcFn fn;
};

const std::map<std::string, ProcDef>& Procedures();

// Tables of a new file, and its demo players and robots when it has no accounts.
void CreateSchema(sqlite3* db);
void SeedWhenEmpty(sqlite3* db);
// The gold of an account set outright (the device login's partner gold).
void SetGold(sqlite3* db, std::int64_t userId, std::int64_t amount);

}  // namespace baloot::devplatform::dbengine
