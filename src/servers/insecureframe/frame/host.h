// What a table needs of the frame that owns it (the game frame implements
// it; table tests give a small fake). Kept apart from the frame itself so
// that tables can be built and tested on their own.
//
// Thread-safety: called from table workers and tasks; an implementation
// must allow concurrent calls and must not wait for any table's worker.
#pragma once

#include <cstdint>
#include <memory>

#include "servers/insecureframe/frame/sinks.h"

namespace baloot::insecureframe::frame {

class TableHost {
 public:
  virtual ~TableHost() = default;
  virtual GameSink& gameSink() = 0;
  // Sets the status, clears table and chair when Free, tells every
  // logged-in client ("Frame_UserStatusChange") and keeps the current-game
  // key.
  virtual void setUserStatus(std::int32_t userIndex, int status) = 0;
  // Takes the table out of the registry and destroys it. Called from a task.
  virtual void removeTable(int tableId) = 0;
  // The offline record held for that user index, or none.
  virtual UserPtr getOfflineUser(std::int32_t userIndex) = 0;
  virtual void removeOfflineByTableId(int tableId) = 0;
  virtual void removeOfflineUser(std::int64_t userId, const UserPtr& user) = 0;
};

}  // namespace baloot::insecureframe::frame
