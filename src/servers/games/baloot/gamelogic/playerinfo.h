// The state of one chair of a Baloot table: hand, last action, points won,
// declared projects, allowed bid actions, match score, doublings won, and the
// chair's card-control and robot settings. The scene holds four of them for
// the life of the table; the fields before `userID` reach clients in the
// scene text (hidden parts masked by the scene).
//
// Thread-safety: owned by one table's scene; used only on its worker.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "servers/games/baloot/gamelogic/ladderinfo.h"

namespace baloot::gamelogic {

struct PlayerInfo {
  // Sent to clients, in this order.
  bool IsValid = false;
  HeldCards HandCards;
  std::int64_t EndScore = 0;
  std::int64_t TotalScore = 0;
  bool AutoOut = false;
  std::int64_t LastAction = Action_Invalid;
  std::int64_t LastActionData = -1;
  std::int64_t CurrentCard = NO_CARD;
  std::int64_t WinCardScore = 0;
  std::int64_t WinCardChangeScore = 0;
  std::int64_t TotalChangeScore = 0;
  std::int64_t FinalCalcScore = 0;
  std::vector<SingleProject> Projects;
  std::int64_t CallProject = PROJECT_INVALID;
  std::vector<std::int64_t> CanAction;
  bool CanGawah = false;
  bool HaveBaloot = false;
  bool IsCallBiggest = false;
  std::int64_t WinCardNumber = 0;
  Cards LeftSendCards;
  bool CanDoReshuffle = false;
  std::int64_t ReshuffleAction = Reshuffle_None;
  bool IsReshuffleTime = false;
  Cards BigCards;
  std::vector<DoublingDetail> Doublings;
  std::int64_t MatchScore = 0;
  std::int64_t LevelValue = 0;
  bool IsSurrender = false;
  std::vector<std::int64_t> ProjectTips = std::vector<std::int64_t>(4, 0);
  UserLadderInfo LadderInfo;
  std::int64_t LadderChangeValue = 0;
  std::int64_t LastWinCount = 0;

  // Server only.
  std::int64_t userID = 0;
  std::int64_t bet = 0;
  bool isRobot = false;
  std::int64_t enterGold = 0;
  std::int64_t consecutiveWinCardCount = 0;
  bool isEndToStart = false;
  Cards bakHandCards;
  std::int64_t winCardScore = 0;
  bool isControl = false;
  std::int64_t controlType = 0;
  std::vector<std::int64_t> roundScores;
  std::int64_t controlDoubling = -1;
  std::int64_t averageDoubling = 0;
  std::vector<SingleProject> bakProjects;
  std::int64_t robotType = RobotType_Cautious;
  std::int64_t robotActionType = 0;
  std::int64_t robotActionProb = 100;
  std::int64_t selfConsecutiveWinCardCount = 0;
  std::int64_t outTimeCount = 0;

  // A seat taken for a new match.
  void initData(std::int64_t userId, std::int64_t gold, std::int64_t initScore);
  // Reset before every deal; match, stake, ladder and control data survive.
  void gameInit();
  // True when no hand card has points outside trump; then marks CanDoReshuffle.
  bool isAllZeroScoreCard();
  // The same test without marking.
  bool needReshuffle() const;
  // True when the chair had Baloot and has played both the trump Q and K.
  bool outAllBalootCard(std::int64_t trump) const;
  // Checks and stores the projects declared with the first card.
  void analysisProject(const std::vector<std::int64_t>& counts, std::int64_t contract);
  // Moves the card from the hand to CurrentCard; false when not in hand.
  // Inline: every play takes a card.
  bool removeCard(std::int64_t card) {
    if (!HandCards.take(card)) return refuseRemove(card);
    CurrentCard = card;
    return true;
  }
  // True when every hand card is of the trump suit (an empty hand too).
  bool IsAllTrumpCard(std::int64_t trump) const;
  void dump(std::int64_t chair) const;

 private:
  // removeCard of a card not in the hand: a log line, false.
  bool refuseRemove(std::int64_t card) const;
};

// The exported fields, in order.
void to_json(nlohmann::ordered_json& j, const PlayerInfo& p);
// Reads the exported fields; the others keep their zero values.
void from_json(const nlohmann::ordered_json& j, PlayerInfo& p);

// What a viewer other than the chair itself may not see of its entry.
struct PlayerMask {
  bool projectCards = false;  // the declared projects' cards, before they are compared
  bool hand = false;          // the hand, the cards still to play and the project tips
};
// Appends the exported fields as JSON text: the bytes dumpText gives of
// to_json. With `mask`, the entry as another viewer gets it: no big cards,
// Baloot or Gawah shown, and what the mask names hidden.
void appendJson(std::string& out, const PlayerInfo& p, const PlayerMask* mask = nullptr);

}  // namespace baloot::gamelogic
