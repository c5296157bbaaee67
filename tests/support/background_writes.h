// The database writes nobody waits for (bet records, task progress, ...) run
// on the test's own pool and are counted, instead of going to the process's
// tasks pool: the fixture waits for them before it frees the stand-ins they
// write to, and none is left to start while the process exits.
#pragma once

#include <chrono>
#include <memory>

#include "servers/transaction/dboperator.h"
#include "utils/pool.h"
#include "utils/taskgroup.h"

namespace baloot::testsupport {

class BackgroundWrites {
 public:
  explicit BackgroundWrites(utils::Pool& pool) : group_(std::make_shared<utils::TaskGroup>(pool)) {
    transaction::Run([g = group_](transaction::Task t) { g->Post(std::move(t)); });
  }
  ~BackgroundWrites() {
    transaction::Run();
    group_->Wait(std::chrono::seconds(30));
  }
  BackgroundWrites(const BackgroundWrites&) = delete;
  BackgroundWrites& operator=(const BackgroundWrites&) = delete;

  // Waits until every write started so far has ended.
  bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) { return group_->Wait(limit); }

 private:
  std::shared_ptr<utils::TaskGroup> group_;
};

}  // namespace baloot::testsupport
