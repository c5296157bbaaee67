// The one way the transactions reach the database: `CenterDB` sends a batch
// to the "dbengine" service, and `Go` starts the writes whose answer nobody
// waits for on a task of their own.
//
// Thread-safety: ExecSql, ExecSqlJson and Go may be called from any thread
// but the network threads (the calls block until the service answers). Run
// is called once by the frame start, before the first transaction.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "servers/micros/dbengine/proto/dbengine.h"

namespace baloot::transaction {

using micros::dbengine::proto::Cell;
using micros::dbengine::proto::Row;

struct dboperator {
  // The batch's rows (ExecuteRs); none after a failure or for an empty batch.
  std::vector<Row> ExecSql(const std::string& sql) const;
  // The same, telling also whether a failed batch may have reached the
  // database.
  micros::dbengine::proto::RsOutcome ExecSqlTracked(const std::string& sql) const;
  // The batch's rows as JSON text (Execute); empty after a failure or for an
  // empty batch.
  std::string ExecSqlJson(const std::string& sql) const;
};

// The process's one operator.
extern const dboperator CenterDB;

using Task = std::function<void()>;
using TaskRunner = std::function<void(Task)>;

// Installs the runner of fire-and-forget writes (tests run them inline);
// until then, and with an empty runner, they run on the process's tasks pool.
void Run(TaskRunner runner = nullptr);

// Runs `t` on a task of its own; returns at once.
void Go(Task t);

}  // namespace baloot::transaction
