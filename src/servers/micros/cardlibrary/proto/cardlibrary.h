// Client of the card-library service "cardlibrary": composed decks for card
// control and the players' library weights.
//
// Thread-safety: any thread that may block; the table workers call it while
// dealing, which blocks that worker until the service answers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace baloot::micros::cardlibrary::proto {

struct Request {
  std::string Name;
  std::int64_t LibraryType = 0;
  std::int64_t ControlChair = 0;
  std::int64_t FirstOutChair = 0;
  std::int64_t Doublings = 0;
  std::int64_t UserId = 0;
  template <class V>
  void Fields(V& v) {
    v("Name", Name);
    v("LibraryType", LibraryType);
    v("ControlChair", ControlChair);
    v("FirstOutChair", FirstOutChair);
    v("Doublings", Doublings);
    v("UserId", UserId);
  }
};

struct CardConf {
  std::string ValueDesc;
  std::int64_t Count = 0;
  template <class V>
  void Fields(V& v) {
    v("ValueDesc", ValueDesc);
    v("Count", Count);
  }
};

struct ProjectConf {
  std::string ProjectDesc;
  std::int64_t Count = 0;
  bool IsShunZi = false;
  template <class V>
  void Fields(V& v) {
    v("ProjectDesc", ProjectDesc);
    v("Count", Count);
    v("IsShunZi", IsShunZi);
  }
};

struct BalootCardLibrary {
  std::vector<CardConf> Cards;
  std::vector<ProjectConf> Projects;
  std::int64_t SameTypeCount = 0;
  std::string PublicCard;
  template <class V>
  void Fields(V& v) {
    v("Cards", Cards);
    v("Projects", Projects);
    v("SameTypeCount", SameTypeCount);
    v("PublicCard", PublicCard);
  }
};

struct Response {
  std::string Data;
  std::int64_t RetCode = 0;
  bool Success = false;
  std::vector<std::int64_t> ControlCards;
  std::vector<BalootCardLibrary> Library;
  template <class V>
  void Fields(V& v) {
    v("Data", Data);
    v("RetCode", RetCode);
    v("Success", Success);
    v("ControlCards", ControlCards);
    v("Library", Library);
  }
};

// (Success, the whole deck in dealing order); (false, empty) after a failure.
// The cards are the service's word: callers check them before use.
std::pair<bool, std::vector<std::int64_t>> GetControlCards(std::int64_t libraryType, std::int64_t controlChair,
                                                            std::int64_t firstOutCard, std::int64_t doublings);
std::pair<bool, std::vector<BalootCardLibrary>> GetUserControlCards(std::int64_t userId);
// RetCode; 0 after a failure.
std::int64_t GetUserCardLibraryrWeightValue(std::int64_t userId);

}  // namespace baloot::micros::cardlibrary::proto
