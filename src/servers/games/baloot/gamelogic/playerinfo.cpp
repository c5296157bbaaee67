/*
 * Resets a player's state, tests the hand, checks declared projects and converts the state to and
 * from JSON. The hand tests read a card as suit * 8 + value, so c / 8 gives the suit and c % 8 the
 * value. to_json builds a full document, while appendJson appends the same keys in the same order
 * straight to a string and can hide parts from a viewer. A new field therefore has to be added to
 * both writers and to from_json.
 */
#include "servers/games/baloot/gamelogic/playerinfo.h"

#include <algorithm>

#include "log/log.h"
#include "servers/games/baloot/gamelogic/cardcommon.h"
#include "servers/games/baloot/gamelogic/jsontext.h"

namespace baloot::gamelogic {

// Resets what lasts longer than one gameInit, such as TotalScore, Doublings and roundScores, after
// calling gameInit for the rest. MatchScore, LadderInfo, LastWinCount, bet and isRobot are touched
// by neither and keep their values.
void PlayerInfo::initData(std::int64_t userId, std::int64_t gold, std::int64_t initScore) {
  gameInit();
  IsValid = false;
  TotalScore = initScore;
  enterGold = gold;
  userID = userId;
  EndScore = 0;
  Doublings.clear();
  isControl = false;
  controlType = 0;
  roundScores.clear();
  controlDoubling = -1;
  averageDoubling = 0;
  IsSurrender = false;
  LadderChangeValue = 0;
}

// Leaves TotalScore, EndScore and the doublings alone, so it can be called again without losing
// the running totals.
void PlayerInfo::gameInit() {
  HandCards.clear();
  AutoOut = false;
  LastAction = Action_Invalid;
  LastActionData = -1;
  CurrentCard = NO_CARD;
  WinCardScore = 0;
  WinCardChangeScore = 0;
  CanAction.clear();
  Projects.clear();
  bakProjects.clear();
  CallProject = PROJECT_INVALID;
  CanGawah = false;
  HaveBaloot = false;
  IsCallBiggest = false;
  TotalChangeScore = 0;
  FinalCalcScore = 0;
  WinCardNumber = 0;
  LeftSendCards.clear();
  CanDoReshuffle = false;
  ReshuffleAction = Reshuffle_None;
  IsReshuffleTime = false;
  BigCards.clear();
  consecutiveWinCardCount = 0;
  selfConsecutiveWinCardCount = 0;
  bakHandCards.clear();
  // A different field from WinCardScore, which differs only in its first letter; both need the
  // reset.
  winCardScore = 0;
  LevelValue = 0;
  ProjectTips.assign(4, 0);
  robotActionType = 0;
  robotActionProb = 100;
  outTimeCount = 0;
}

// True when no card in the hand has a regular value above or below zero. An empty hand passes too,
// as all_of holds for no elements. Validity is tested first so that a placeholder card is not used
// to index value_regular.
bool PlayerInfo::needReshuffle() const {
  return std::all_of(HandCards.begin(), HandCards.end(),
                     [](std::int64_t c) { return !isValidCard(c) || value_regular[c % 8] == 0; });
}

// Not a plain query: a hit also sets CanDoReshuffle, which stays set until gameInit clears it. A
// miss leaves the flag as it was.
bool PlayerInfo::isAllZeroScoreCard() {
  if (!needReshuffle()) return false;
  CanDoReshuffle = true;
  return true;
}

// Tells whether a player who had the baloot has neither the queen nor the king of trumps left. For
// trump 2 it looks for 16 + CardValueQ and 16 + CardValueK. HaveBaloot must be checked, since a
// hand that had neither card would otherwise pass.
bool PlayerInfo::outAllBalootCard(std::int64_t trump) const {
  if (!HaveBaloot || trump < 0 || trump >= CardType_Invalid) return false;
  return !HandCards.holds(trump * 8 + CardValueQ) && !HandCards.holds(trump * 8 + CardValueK);
}

// counts holds how many projects of each type are declared, indexed by type. The declaration is
// accepted as a whole or not at all: when one project cannot be found, the earlier Projects and
// CallProject stay.
void PlayerInfo::analysisProject(const std::vector<std::int64_t>& counts, std::int64_t contract) {
  // Most first cards declare nothing: no search, and the lists keep their room.
  if (std::all_of(counts.begin(), counts.end(), [](std::int64_t n) { return n <= 0; })) {
    CallProject = -1;
    Projects.clear();
    bakProjects.clear();
    return;
  }
  ProjectSearch search(HandCards);
  // The current card is joined to the hand for the search, so a project may be completed by it.
  if (isValidCard(CurrentCard)) search.add(CurrentCard);
  // A type beyond the end of counts reads as 0, so a short vector is allowed.
  const auto wanted = [&counts](std::int64_t type) {
    const auto t = static_cast<std::size_t>(type);
    return t < counts.size() ? counts[t] : 0;
  };
  // A declaration that does not hold changes nothing; one that does is
  // found first without card lists, then kept in the lists' own room.
  {
    // The trial runs on a copy so that search still has its cards for the second pass. Both passes
    // must take the types in the same order, from the highest down, or the second could miss what
    // the first found.
    ProjectSearch trial = search;
    for (std::int64_t type = PROJECT_FOURHUNDRED; type >= PROJECT_SIRA; --type) {
      for (std::int64_t i = 0; i < wanted(type); ++i) {
        // A four hundred cannot be declared in a Hokum contract, and asking for one rejects the
        // other projects with it.
        if (type == PROJECT_FOURHUNDRED && contract == Suit_Hokum) return;
        if (!trial.takeFound(type, contract)) return;
      }
    }
  }
  bakProjects.clear();
  std::int64_t highest = -1;
  for (std::int64_t type = PROJECT_FOURHUNDRED; type >= PROJECT_SIRA; --type) {
    const auto t = static_cast<std::size_t>(type);
    for (std::int64_t i = 0; i < wanted(type); ++i) {
      bakProjects.push_back(
          SingleProject{type, value_project[t], search.take(type, contract).first, value_project_task[t]});
      // For two PROJECT_SIRA and nothing else, the list gets two entries and CallProject becomes
      // PROJECT_SIRA.
      highest = std::max(highest, type);
    }
  }
  CallProject = highest;
  Projects = bakProjects;
}

bool PlayerInfo::refuseRemove(std::int64_t card) const {
  log::Release("PlayerInfo.removeCard %d not exist %v", card, HandCards);
  return false;
}

// An empty hand gives true. For trump 1 the cards 8 to 15 pass.
bool PlayerInfo::IsAllTrumpCard(std::int64_t trump) const {
  return std::all_of(HandCards.begin(), HandCards.end(), [trump](std::int64_t c) { return c / 8 == trump; });
}

void PlayerInfo::dump(std::int64_t chair) const {
  log::Debug("    ----Player [%d]  chair [%d] enterGold:%d bet:%d %s", userID, chair, enterGold, bet,
             isRobot ? "ROBOT" : "");
  log::Debug("        valid:%t total:%d end:%d hand:%s left:%s", IsValid, TotalScore, EndScore, getCardsHex(HandCards),
             getCardsHex(LeftSendCards));
  log::Debug("        last action:%d data:%d canAction:%v winCardScore:%d callProject:%d", LastAction, LastActionData,
             CanAction, WinCardScore, CallProject);
  for (const auto& p : Projects) log::Debug("        project %s", p.getProjectHex());
}

// Writes the full state with nothing hidden. Fields such as userID, enterGold and the robot and
// control settings are left out, so they do not survive a round trip.
void to_json(nlohmann::ordered_json& j, const PlayerInfo& p) {
  j = nlohmann::ordered_json::object();
  j["IsValid"] = p.IsValid;
  j["HandCards"] = p.HandCards.list();
  j["EndScore"] = p.EndScore;
  j["TotalScore"] = p.TotalScore;
  j["AutoOut"] = p.AutoOut;
  j["LastAction"] = p.LastAction;
  j["LastActionData"] = p.LastActionData;
  j["CurrentCard"] = p.CurrentCard;
  j["WinCardScore"] = p.WinCardScore;
  j["WinCardChangeScore"] = p.WinCardChangeScore;
  j["TotalChangeScore"] = p.TotalChangeScore;
  j["FinalCalcScore"] = p.FinalCalcScore;
  j["Projects"] = p.Projects;
  j["CallProject"] = p.CallProject;
  j["CanAction"] = p.CanAction;
  j["CanGawah"] = p.CanGawah;
  j["HaveBaloot"] = p.HaveBaloot;
  j["IsCallBiggest"] = p.IsCallBiggest;
  j["WinCardNumber"] = p.WinCardNumber;
  j["LeftSendCards"] = p.LeftSendCards;
  j["CanDoReshuffle"] = p.CanDoReshuffle;
  j["ReshuffleAction"] = p.ReshuffleAction;
  j["IsReshuffleTime"] = p.IsReshuffleTime;
  j["BigCards"] = p.BigCards;
  j["Doublings"] = p.Doublings;
  j["MatchScore"] = p.MatchScore;
  j["LevelValue"] = p.LevelValue;
  j["IsSurrender"] = p.IsSurrender;
  j["ProjectTips"] = p.ProjectTips;
  j["LadderInfo"] = p.LadderInfo;
  j["LadderChangeValue"] = p.LadderChangeValue;
  j["LastWinCount"] = p.LastWinCount;
}

// A null mask writes everything. A mask hides CanGawah, HaveBaloot and BigCards whatever its flags
// say; its hand flag also covers HandCards, LeftSendCards and ProjectTips, and its projectCards
// flag works separately on the projects.
void appendJson(std::string& out, const PlayerInfo& p, const PlayerMask* mask) {
  using namespace jsontext;
  const bool hideHand = mask != nullptr && mask->hand;
  out += '{';
  field(out, "IsValid", p.IsValid);
  appendKey(out, "HandCards");
  if (hideHand) {
    // The number of cards stays visible: a hidden hand of five is written as five NO_CARD entries.
    appendRepeated(out, NO_CARD, p.HandCards.size());
  } else {
    appendInts(out, p.HandCards);
  }
  field(out, "EndScore", p.EndScore);
  field(out, "TotalScore", p.TotalScore);
  field(out, "AutoOut", p.AutoOut);
  field(out, "LastAction", p.LastAction);
  field(out, "LastActionData", p.LastActionData);
  field(out, "CurrentCard", p.CurrentCard);
  field(out, "WinCardScore", p.WinCardScore);
  field(out, "WinCardChangeScore", p.WinCardChangeScore);
  field(out, "TotalChangeScore", p.TotalChangeScore);
  field(out, "FinalCalcScore", p.FinalCalcScore);
  appendKey(out, "Projects");
  out += '[';
  for (std::size_t i = 0; i < p.Projects.size(); ++i) {
    if (i > 0) out += ',';
    jsontext::appendJson(out, p.Projects[i], mask == nullptr || !mask->projectCards);
  }
  out += ']';
  field(out, "CallProject", p.CallProject);
  field(out, "CanAction", p.CanAction);
  // Written as false under a mask, so the key is still there for the reader but does not tell what
  // the hand holds.
  field(out, "CanGawah", mask == nullptr && p.CanGawah);
  field(out, "HaveBaloot", mask == nullptr && p.HaveBaloot);
  field(out, "IsCallBiggest", p.IsCallBiggest);
  field(out, "WinCardNumber", p.WinCardNumber);
  appendKey(out, "LeftSendCards");
  // An empty hand keeps the cards still to play as they are.
  if (hideHand && !p.HandCards.empty()) {
    appendRepeated(out, NO_CARD, p.LeftSendCards.size());
  } else {
    appendInts(out, p.LeftSendCards);
  }
  field(out, "CanDoReshuffle", p.CanDoReshuffle);
  field(out, "ReshuffleAction", p.ReshuffleAction);
  field(out, "IsReshuffleTime", p.IsReshuffleTime);
  appendKey(out, "BigCards");
  if (mask != nullptr) {
    out += "[]";
  } else {
    appendInts(out, p.BigCards);
  }
  appendKey(out, "Doublings");
  appendArray(out, p.Doublings);
  field(out, "MatchScore", p.MatchScore);
  field(out, "LevelValue", p.LevelValue);
  field(out, "IsSurrender", p.IsSurrender);
  appendKey(out, "ProjectTips");
  if (hideHand) {
    // The same four zeros that gameInit sets, so hidden tips look like tips not yet filled.
    out += "[0,0,0,0]";
  } else {
    appendInts(out, p.ProjectTips);
  }
  appendKey(out, "LadderInfo");
  jsontext::appendJson(out, p.LadderInfo);
  field(out, "LadderChangeValue", p.LadderChangeValue);
  field(out, "LastWinCount", p.LastWinCount);
  out += '}';
}

// Starts from a fresh PlayerInfo, so fields that the JSON does not carry, userID among them, lose
// their earlier values. A masked text reads back as masked: its NO_CARD entries become the hand.
void from_json(const nlohmann::ordered_json& j, PlayerInfo& p) {
  p = PlayerInfo{};
  // A decoded record carries no server-only state: zero values throughout.
  p.controlDoubling = 0;
  p.robotActionProb = 0;
  p.ProjectTips.clear();
  // A missing key gives zero, false or an empty list even where gameInit starts elsewhere: an
  // absent LastActionData reads as 0, not -1. A value of the wrong kind throws and leaves p partly
  // filled.
  p.IsValid = j.value("IsValid", false);
  p.HandCards = j.value("HandCards", Cards{});
  p.EndScore = j.value("EndScore", std::int64_t{0});
  p.TotalScore = j.value("TotalScore", std::int64_t{0});
  p.AutoOut = j.value("AutoOut", false);
  p.LastAction = j.value("LastAction", std::int64_t{0});
  p.LastActionData = j.value("LastActionData", std::int64_t{0});
  p.CurrentCard = j.value("CurrentCard", std::int64_t{0});
  p.WinCardScore = j.value("WinCardScore", std::int64_t{0});
  p.WinCardChangeScore = j.value("WinCardChangeScore", std::int64_t{0});
  p.TotalChangeScore = j.value("TotalChangeScore", std::int64_t{0});
  p.FinalCalcScore = j.value("FinalCalcScore", std::int64_t{0});
  p.Projects = j.value("Projects", std::vector<SingleProject>{});
  p.CallProject = j.value("CallProject", std::int64_t{0});
  p.CanAction = j.value("CanAction", std::vector<std::int64_t>{});
  p.CanGawah = j.value("CanGawah", false);
  p.HaveBaloot = j.value("HaveBaloot", false);
  p.IsCallBiggest = j.value("IsCallBiggest", false);
  p.WinCardNumber = j.value("WinCardNumber", std::int64_t{0});
  p.LeftSendCards = j.value("LeftSendCards", Cards{});
  p.CanDoReshuffle = j.value("CanDoReshuffle", false);
  p.ReshuffleAction = j.value("ReshuffleAction", std::int64_t{0});
  p.IsReshuffleTime = j.value("IsReshuffleTime", false);
  p.BigCards = j.value("BigCards", Cards{});
  p.Doublings = j.value("Doublings", std::vector<DoublingDetail>{});
  p.MatchScore = j.value("MatchScore", std::int64_t{0});
  p.LevelValue = j.value("LevelValue", std::int64_t{0});
  p.IsSurrender = j.value("IsSurrender", false);
  p.ProjectTips = j.value("ProjectTips", std::vector<std::int64_t>{});
  p.LadderInfo = j.value("LadderInfo", UserLadderInfo{});
  p.LadderChangeValue = j.value("LadderChangeValue", std::int64_t{0});
  p.LastWinCount = j.value("LastWinCount", std::int64_t{0});
}

}  // namespace baloot::gamelogic
