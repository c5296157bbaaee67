// The card-library service as the deck sees it: whole decks composed for card
// control, and per-user card libraries that arrange a chair's first cards.
// The platform client implements `CardLibrary`; tests use a fake.
//
// Thread-safety: implementations are called from table workers and must be
// safe to call from several of them at once.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace baloot::gamelogic {

struct CardConf {
  std::string ValueDesc;  // rank text "7" .. "A"
  std::int64_t Count = 0;
};

struct ProjectConf {
  std::string ProjectDesc;  // "三联顺", "四联顺", "五联顺" or "四张相同"
  std::int64_t Count = 0;
  bool IsShunZi = false;
};

struct BalootCardLibrary {
  std::vector<CardConf> Cards;
  std::vector<ProjectConf> Projects;
  std::int64_t SameTypeCount = 0;
  std::string PublicCard;  // rank text
};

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

}  // namespace baloot::gamelogic
