// Placeholder until the table logic lands: no table can be made.
#include "servers/games/baloot/gamelogic/tablesink_factory.h"

namespace baloot::gamelogic {

std::shared_ptr<insecureframe::frame::TableSink> newTableSink(insecureframe::frame::Table*, const std::string&) {
  return nullptr;
}

}  // namespace baloot::gamelogic
