/*
 * Passes batches to the database service and hands background tasks to a runner. An empty batch
 * stops here and yields an empty result. The installed runner is shared state behind a mutex.
 */
#include "servers/transaction/dboperator.h"

#include <memory>
#include <mutex>

#include "utils/threads.h"

namespace baloot::transaction {

const dboperator CenterDB{};

namespace {

std::mutex gRunnerMu;
std::shared_ptr<const TaskRunner> gRunner;  // null: the process's tasks pool

}  // namespace

std::vector<Row> dboperator::ExecSql(const std::string& sql) const {
  // An empty batch was refused by the builder, which logged why.
  if (sql.empty()) return {};
  return micros::dbengine::proto::ExecuteRs(sql);
}

micros::dbengine::proto::RsOutcome dboperator::ExecSqlTracked(const std::string& sql) const {
  if (sql.empty()) return {};
  return micros::dbengine::proto::ExecuteRsTracked(sql);
}

std::string dboperator::ExecSqlJson(const std::string& sql) const {
  if (sql.empty()) return "";
  return micros::dbengine::proto::Execute(sql);
}

void Run(TaskRunner runner) {
  std::lock_guard<std::mutex> lk(gRunnerMu);
  // An empty runner is stored as null, which Go takes as the sign to use the pool.
  gRunner = runner ? std::make_shared<const TaskRunner>(std::move(runner)) : nullptr;
}

void Go(Task t) {
  std::shared_ptr<const TaskRunner> r;
  {
    // The lock covers just the pointer copy. A runner that runs its task inline may therefore call
    // Go again without deadlock, and the copy keeps the runner alive if Run replaces it meanwhile.
    std::lock_guard<std::mutex> lk(gRunnerMu);
    r = gRunner;
  }
  if (r) {
    (*r)(std::move(t));
  } else {
    utils::Tasks().Post(std::move(t));
  }
}

}  // namespace baloot::transaction
