// The card-library service as the deck sees it: whole decks composed for card
// control, and per-user card libraries that arrange a chair's first cards.
// `PlatformCardLibrary` asks the platform's service; tests use a fake.
//
// Thread-safety: implementations are called from table workers and must be
// safe to call from several of them at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "servers/micros/cardlibrary/proto/cardlibrary.h"

namespace baloot::gamelogic {

using micros::cardlibrary::proto::BalootCardLibrary;
using micros::cardlibrary::proto::CardConf;
using micros::cardlibrary::proto::ProjectConf;

class CardLibrary {
 public:
  virtual ~CardLibrary() = default;
  // (success, the whole deck in dealing order); (false, empty) on failure.
  virtual std::pair<bool, std::vector<std::int64_t>> GetControlCards(std::int64_t libraryType,
                                                                     std::int64_t controlChair,
                                                                     std::int64_t firstOutChair,
                                                                     std::int64_t doublings) = 0;
  // (success, the user's libraries); (false, empty) on failure.
  virtual std::pair<bool, std::vector<BalootCardLibrary>> GetUserControlCards(std::int64_t userId) = 0;
};

// The card library of the platform's "cardlibrary" service.
class PlatformCardLibrary : public CardLibrary {
 public:
  std::pair<bool, std::vector<std::int64_t>> GetControlCards(std::int64_t libraryType, std::int64_t controlChair,
                                                             std::int64_t firstOutChair,
                                                             std::int64_t doublings) override {
    return micros::cardlibrary::proto::GetControlCards(libraryType, controlChair, firstOutChair, doublings);
  }
  std::pair<bool, std::vector<BalootCardLibrary>> GetUserControlCards(std::int64_t userId) override {
    return micros::cardlibrary::proto::GetUserControlCards(userId);
  }
};

}  // namespace baloot::gamelogic
