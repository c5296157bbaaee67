/*
 * Runs parsed batches against a SQLite database and encodes what they return. Both remote methods
 * pass through Engine::run, which decodes the request, parses the batch, checks it against the
 * procedure table and executes it in one transaction under the engine's mutex. Procedures read and
 * write parameters through Args; their rows, or else a row built from the batch's final select, go
 * back as JSON from Execute or as encoded cells from ExecuteRs. Database failures travel as
 * DbError until run turns them into error text.
 */
#include "devplatform/dbengine/engine.h"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "devplatform/dbengine/internal.h"
#include "log/gofmt.h"

namespace baloot::devplatform::dbengine {

namespace proto = micros::dbengine::proto;

// ---- SQLite wrapper ----

Stmt::Stmt(sqlite3* db, const char* sql) : db_(db) {
  if (sqlite3_prepare_v2(db, sql, -1, &st_, nullptr) != SQLITE_OK) {
    throw DbError(std::string("dbengine: sqlite prepare: ") + sqlite3_errmsg(db));
  }
}
Stmt::~Stmt() { sqlite3_finalize(st_); }
Stmt& Stmt::bind(int i, std::int64_t v) {
  sqlite3_bind_int64(st_, i, v);
  return *this;
}
Stmt& Stmt::bind(int i, double v) {
  sqlite3_bind_double(st_, i, v);
  return *this;
}
Stmt& Stmt::bind(int i, const std::string& v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so `v` may be a temporary. Bind
  // positions count from 1, while the column readers below count from 0.
  sqlite3_bind_text(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
Stmt& Stmt::bindBlob(int i, const std::string& v) {
  sqlite3_bind_blob(st_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  return *this;
}
// True means a row is ready for the column readers; false means the statement has finished.
bool Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw DbError(std::string("dbengine: sqlite step: ") + sqlite3_errmsg(db_));
}
void Stmt::run() {
  while (step()) {
  }
}
std::int64_t Stmt::i(int col) const { return sqlite3_column_int64(st_, col); }
double Stmt::d(int col) const { return sqlite3_column_double(st_, col); }
std::string Stmt::s(int col) const {
  const void* p = sqlite3_column_blob(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  // SQLite gives a null pointer for NULL and for an empty value, and both become "". Using the
  // byte count keeps zero bytes inside the value.
  return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
}

void Exec(sqlite3* db, const char* sql) {
  char* msg = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
    // Copied first, because the message belongs to SQLite and is freed before the throw.
    std::string m = msg ? msg : "unknown";
    sqlite3_free(msg);
    throw DbError("dbengine: sqlite: " + m);
  }
}

std::int64_t Changes(sqlite3* db) { return sqlite3_changes(db); }

// ---- parameters ----

BatchParam& Args::find(const char* name) const {
  for (auto& p : params_) {
    if (p.name == name) return p;
  }
  throw DbError(gofmt::Sprintf("dbengine: no parameter %s", name));
}
std::int64_t Args::Int(const char* name) const { return find(name).value.i; }
const std::string& Args::Text(const char* name) const { return find(name).value.s; }
double Args::Float(const char* name) const {
  const BatchParam& p = find(name);
  // Set can leave an integer in a decimal parameter, so the value's kind decides which field is
  // read.
  return p.value.kind == SqlValue::Kind::Float ? p.value.d : static_cast<double>(p.value.i);
}
void Args::Set(const char* name, std::int64_t v) {
  BatchParam& p = find(name);
  // The kind changes along with the value, since cellOf later picks the result cell by kind and
  // not by the declared type.
  p.value.kind = SqlValue::Kind::Integer;
  p.value.i = v;
}
void Args::Set(const char* name, std::string v) {
  BatchParam& p = find(name);
  p.value.kind = SqlValue::Kind::Text;
  p.value.s = std::move(v);
}

namespace {

// VARBINARY fits none of these kinds, so a call that passes one is refused.
bool kindFits(ArgKind k, const BatchParam& p) {
  switch (k) {
    case ArgKind::Int:
      return p.type == SqlType::TinyInt || p.type == SqlType::SmallInt || p.type == SqlType::Int ||
             p.type == SqlType::BigInt;
    case ArgKind::Text:
      return p.type == SqlType::Char || p.type == SqlType::VarChar || p.type == SqlType::NVarChar;
    case ArgKind::Float:
      return p.type == SqlType::Decimal;
  }
  return false;
}

// The call must pass exactly the procedure's parameters, in order.
std::string checkSignature(const std::string& proc, const ProcDef& def, const Batch& b) {
  // The counts are compared first, which keeps the index into def.params in range below.
  if (b.params.size() != def.params.size()) {
    return gofmt::Sprintf("dbengine: %s expects %d parameters, got %d", proc, def.params.size(), b.params.size());
  }
  for (std::size_t i = 0; i < b.params.size(); ++i) {
    const ArgSpec& want = def.params[i];
    const BatchParam& got = b.params[i];
    if (got.name != want.name || !kindFits(want.kind, got) || got.output != want.output) {
      return gofmt::Sprintf("dbengine: %s parameter %d must be %s", proc, i + 1, want.name);
    }
  }
  return "";
}

Cell cellOf(const SqlValue& v) {
  switch (v.kind) {
    case SqlValue::Kind::Integer: return v.i;
    case SqlValue::Kind::Float: return v.d;
    case SqlValue::Kind::Text: return v.s;
    case SqlValue::Kind::Bytes: return proto::Blob(v.s.begin(), v.s.end());
  }
  return std::monostate{};
}

// The final select's row, read after the procedure ran.
void selectRow(const Batch& b, std::int64_t returnValue, Result& r) {
  Row row;
  for (const auto& name : b.selected) {
    // Column names drop the "@": "@RETURN_VALUE" becomes "RETURN_VALUE".
    r.columns.push_back(name.substr(1));
    if (name == "@RETURN_VALUE") {
      row.emplace_back(std::in_place_type<std::int64_t>, returnValue);
      continue;
    }
    for (const auto& p : b.params) {
      // ParseBatch refuses duplicate names, so each selected output adds one cell and the cells
      // stay in line with the columns.
      if (p.name == name) row.push_back(cellOf(p.value));
    }
  }
  r.rows.push_back(std::move(row));
}

std::string jsonRows(const Result& r) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const Row& row : r.rows) {
    nlohmann::ordered_json obj = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < row.size() && i < r.columns.size(); ++i) {
      std::visit(
          [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate> || std::is_same_v<T, proto::Unsupported>) {
              obj[r.columns[i]] = nullptr;
            } else if constexpr (std::is_same_v<T, proto::Blob>) {
              obj[r.columns[i]] = std::string(v.begin(), v.end());
            } else {
              obj[r.columns[i]] = v;
            }
          },
          row[i]);
    }
    rows.push_back(std::move(obj));
  }
  // The replace handler substitutes bytes that are not valid UTF-8, where the default would throw.
  // No rows gives "[]".
  return rows.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

// ---- engine ----

struct Engine::Outcome {
  Result result;
};

std::shared_ptr<Engine> Engine::Open(const std::string& path, std::string* err) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                      nullptr) != SQLITE_OK) {
    if (err) *err = std::string("dbengine: cannot open database: ") + (db ? sqlite3_errmsg(db) : "out of memory");
    // SQLite may hand back a handle even when opening fails, and it must still be closed; closing
    // null does nothing.
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, 5000);
  try {
    // Set before BEGIN, because SQLite cannot switch to WAL inside a transaction.
    Exec(db, "PRAGMA journal_mode=WAL");
    // Takes the write lock up front, so two processes opening the same file cannot both find it
    // empty and seed it. Schema and seed rows are committed together.
    Exec(db, "BEGIN IMMEDIATE");
    CreateSchema(db);
    SeedWhenEmpty(db);
    Exec(db, "COMMIT");
  } catch (const DbError& e) {
    if (err) *err = e.what();
    sqlite3_close(db);
    return nullptr;
  }
  return std::shared_ptr<Engine>(new Engine(db));
}

Engine::~Engine() { sqlite3_close(db_); }

std::map<std::string, micros::common::Handler> Engine::Methods() {
  // The handlers hold the engine: it lives while a host can still call it.
  std::shared_ptr<Engine> self = shared_from_this();
  return {
      {"Execute", [self](const std::string& p, std::string* r, const std::string& peer) {
         return self->Execute(p, r, peer);
       }},
      {"ExecuteRs", [self](const std::string& p, std::string* r, const std::string& peer) {
         return self->ExecuteRs(p, r, peer);
       }},
  };
}

// Returns "" on success and the error text otherwise. Requests that fail decoding, parsing or the
// signature check are turned away before the lock is taken.
std::string Engine::run(const std::string& payload, Outcome& out) {
  proto::Request req;
  if (!micros::common::DecodeRecord(payload, req)) return "dbengine: cannot decode request";
  std::string err;
  std::optional<Batch> batch = ParseBatch(req.Name, &err);
  if (!batch) return err;

  const ProcDef* def = nullptr;
  if (!batch->goldUpdate) {
    auto it = Procedures().find(batch->proc);
    if (it == Procedures().end()) return gofmt::Sprintf("dbengine: unknown procedure %s", batch->proc);
    def = &it->second;
    err = checkSignature(batch->proc, *def, *batch);
    if (!err.empty()) return err;
  }

  // All calls share one connection, which can hold only one transaction at a time, so the lock
  // covers everything from BEGIN to COMMIT or ROLLBACK.
  std::lock_guard<std::mutex> lk(mu_);
  try {
    // Outside the inner try: when BEGIN itself fails there is no transaction to roll back.
    Exec(db_, "BEGIN IMMEDIATE");
    try {
      if (batch->goldUpdate) {
        SetGold(db_, batch->updateUserId, batch->updateAmount);
      } else {
        Args args(batch->params);
        def->fn(db_, args, out.result);
        // Rows produced by the procedure take precedence. The select row is built only when there
        // are none, after the call, so that it sees the final output values.
        if (out.result.rows.empty() && !batch->selected.empty()) selectRow(*batch, args.returnValue, out.result);
      }
      Exec(db_, "COMMIT");
    } catch (...) {
      Exec(db_, "ROLLBACK");
      throw;
    }
  } catch (const DbError& e) {
    return e.what();
  }
  return "";
}

std::string Engine::Execute(const std::string& payload, std::string* reply, const std::string&) {
  Outcome out;
  std::string err = run(payload, out);
  if (!err.empty()) return err;
  if (reply) *reply = micros::common::EncodeRecord(proto::Response{jsonRows(out.result)});
  return "";
}

std::string Engine::ExecuteRs(const std::string& payload, std::string* reply, const std::string&) {
  Outcome out;
  std::string err = run(payload, out);
  if (!err.empty()) return err;
  // Sends the cells without their column names, so the caller has to know the column order.
  if (reply) *reply = proto::EncodeResponseRs(proto::ResponseRs{std::move(out.result.rows)});
  return "";
}

}  // namespace baloot::devplatform::dbengine
