// The making of one table's Baloot logic, kept apart so that the game sink
// needs nothing else of the table logic.
#pragma once

#include <memory>
#include <string>

#include "servers/insecureframe/frame/sinks.h"

namespace baloot::gamelogic {

// A new table logic for `table` and its creation data (a room name, or a
// private room's rule JSON); null when no configured room matches.
std::shared_ptr<insecureframe::frame::TableSink> newTableSink(insecureframe::frame::Table* table,
                                                              const std::string& data);

}  // namespace baloot::gamelogic
