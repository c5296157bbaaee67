// The making of one table's Baloot logic, kept apart so that the game sink
// needs nothing else of the table logic.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "servers/games/baloot/config/rooms.h"

#include "servers/insecureframe/frame/sinks.h"

namespace baloot::gamelogic {

// The configured room a table plays. A private table names it by the room's
// rule JSON, which is matched to our own room of that name and id (stakes,
// tax and robots always come from our configuration); any other table names
// it by room name, falling back to the new-user room. None when nothing
// matches: a table is never made with a zeroed room.
std::optional<config::RoomInfo> resolveRoom(const std::string& data, bool isPrivate,
                                            const std::vector<config::RoomInfo>& rooms,
                                            const config::RoomInfo* newUserRoom);

// A new table logic for `table` and its creation data (a room name, or a
// private room's rule JSON); null when no configured room matches.
std::shared_ptr<insecureframe::frame::TableSink> newTableSink(insecureframe::frame::Table* table,
                                                              const std::string& data);

}  // namespace baloot::gamelogic
