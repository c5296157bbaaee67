// The making of a table's logic: the room it plays is found among the
// configured rooms, never taken from the creation data.
#include "servers/games/baloot/gamelogic/tablesink_factory.h"

#include "log/log.h"
#include "servers/games/baloot/config/config.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/games/baloot/gamelogic/tablesink.h"

namespace baloot::gamelogic {

std::optional<config::RoomInfo> resolveRoom(const std::string& data, bool isPrivate,
                                            const std::vector<config::RoomInfo>& rooms,
                                            const config::RoomInfo* newUserRoom) {
  if (isPrivate) {
    // A private table names its room by the room's rule JSON; only our own
    // copy of that room is used.
    config::RoomInfo rule;
    if (!config::DecodeRoom(data, rule)) return std::nullopt;
    for (const auto& r : rooms)
      if (r.RoomName == rule.RoomName && r.RoomID == rule.RoomID) return r;
    return std::nullopt;
  }
  for (const auto& r : rooms)
    if (r.RoomName == data) return r;
  if (newUserRoom != nullptr && !newUserRoom->RoomName.empty()) return *newUserRoom;
  return std::nullopt;
}

std::shared_ptr<insecureframe::frame::TableSink> newTableSink(insecureframe::frame::Table* table,
                                                              const std::string& data) {
  auto rooms = config::GetRooms();
  auto newUser = config::GetNewUserRoom();
  auto room = resolveRoom(data, table->IsPrivate(), rooms->Rooms, newUser.get());
  if (!room) {
    log::Debug("tablesink.newTableSink no configured room for table[%d] private[%v] data[%s]", table->GetTableID(),
               table->IsPrivate(), log::Escape(data));
    return nullptr;
  }
  static PlatformCardLibrary library;
  TableSinkEnv env;
  env.cardLibrary = &library;
  env.isLadderRoom = config::GetServer().IsLadderRoom;
  return std::make_shared<tablesink>(table, data, *room, env);
}

}  // namespace baloot::gamelogic
