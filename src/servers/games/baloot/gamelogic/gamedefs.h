// Vocabulary of the Baloot rules: every enumeration and numeric constant of the
// game, the fixed value tables, and the small records of the action log, the
// doubling record and the projects.
//
// A card is an integer 0..31: suit = card / 8, rank index = card % 8. 32 means
// no card and is also what a hidden card shows. The trump type is a suit 0..3,
// or 4 for no trump (Sun, Ashkal, and before the contract is settled).
//
// Thread-safety: constants and immutable tables only; records are plain values
// owned by one table worker.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace baloot::gamelogic {

using Cards = std::vector<std::int64_t>;

// Suits and ranks.
constexpr std::int64_t CardType_Diamond = 0;
constexpr std::int64_t CardType_Club = 1;
constexpr std::int64_t CardType_Heart = 2;
constexpr std::int64_t CardType_Spade = 3;
constexpr std::int64_t CardType_Invalid = 4;

constexpr std::int64_t CardValue7 = 0;
constexpr std::int64_t CardValue8 = 1;
constexpr std::int64_t CardValue9 = 2;
constexpr std::int64_t CardValue10 = 3;
constexpr std::int64_t CardValueJ = 4;
constexpr std::int64_t CardValueQ = 5;
constexpr std::int64_t CardValueK = 6;
constexpr std::int64_t CardValueA = 7;

constexpr std::int64_t CARD_COUNT = 32;
constexpr std::int64_t CHAIR_COUNT = 4;
constexpr std::int64_t NORMAL_HOLD_CARD = 8;
constexpr std::int64_t BUY_PHRSE_HOLD_CARD = 5;
constexpr std::int64_t SURPLUS_SEND_CARD = 3;
constexpr std::int64_t PUBLIC_CARD_POS = 20;
constexpr std::int64_t GAMEID = 37;
constexpr std::int64_t NO_CARD = 32;

// Phases of GameScene.Phase.
constexpr std::int64_t Phase_Free = 0;
constexpr std::int64_t Phase_Start = 1;
constexpr std::int64_t Phase_FirstBuy = 2;
constexpr std::int64_t Phase_SecondBuy = 3;
constexpr std::int64_t Phase_ChooseTrump = 4;
constexpr std::int64_t Phase_Reshuffle = 5;
constexpr std::int64_t Phase_Double = 6;
constexpr std::int64_t Phase_CloseOpen = 7;
constexpr std::int64_t Phase_SendLeftCard = 8;
constexpr std::int64_t Phase_Play = 9;
constexpr std::int64_t Phase_GameEnd = 10;
constexpr std::int64_t Phase_End = 11;
constexpr std::int64_t Phase_Correct = 12;

// Actions of a client's CmdAction and of the action log.
constexpr std::int64_t Action_Buy = 0;
constexpr std::int64_t Action_ChooseTrump = 1;
constexpr std::int64_t Action_Reshuffle = 2;
constexpr std::int64_t Action_Double = 3;
constexpr std::int64_t Action_CloseOrOpen = 4;
constexpr std::int64_t Action_OutCard = 5;
constexpr std::int64_t Action_Gawah = 6;
constexpr std::int64_t Action_GameEnd = 7;
constexpr std::int64_t Action_RoundEnd = 8;
constexpr std::int64_t Action_RoundStart = 9;
constexpr std::int64_t Action_CorrectionStart = 10;
constexpr std::int64_t Action_CorrectionFinish = 11;
constexpr std::int64_t Action_Sawa = 12;
constexpr std::int64_t Action_Invalid = 13;

// Bid and doubling values.
constexpr std::int64_t Action_Buy_Pass = 0;
constexpr std::int64_t Action_Buy_Hokum = 1;
constexpr std::int64_t Action_Buy_Sun = 2;
constexpr std::int64_t Action_Buy_Ashkal = 3;
constexpr std::int64_t Action_Buy_ConfirmHokum = 4;
constexpr std::int64_t Action_Buy_SwitchSun = 5;
constexpr std::int64_t Action_Buy_Double = 6;
constexpr std::int64_t Action_Buy_Triple = 7;
constexpr std::int64_t Action_Buy_Four = 8;
constexpr std::int64_t Action_Buy_Coffee = 9;
constexpr std::int64_t Action_Buy_Invaild = 10;
constexpr std::int64_t Action_Buy_Close = 1;
constexpr std::int64_t Action_Buy_Open = 2;

// Contract (GameScene.FinalClub): always the standing bid minus one.
constexpr std::int64_t Suit_Hokum = 0;
constexpr std::int64_t Suit_Sun = 1;
constexpr std::int64_t Suit_Ashkal = 2;
constexpr std::int64_t Suit_Invalid = 3;

constexpr std::int64_t Reshuffle_None = 0;
constexpr std::int64_t Reshuffle_Pass = 1;
constexpr std::int64_t Reshuffle_Confirm = 2;

constexpr std::int64_t PROJECT_SIRA = 0;
constexpr std::int64_t PROJECT_FIFTY = 1;
constexpr std::int64_t PROJECT_HUNDRED = 2;
constexpr std::int64_t PROJECT_FOURHUNDRED = 3;
constexpr std::int64_t PROJECT_BALOOT = 4;
constexpr std::int64_t PROJECT_INVALID = 5;

constexpr std::int64_t Correct_Normal = 0;
constexpr std::int64_t Correct_Sawa = 1;
constexpr std::int64_t Correct_Invaild = 2;

constexpr std::int64_t CorrectType_SameType = 0;
constexpr std::int64_t CorrectType_BigCardInHokum = 1;
constexpr std::int64_t CorrectType_Close = 2;
constexpr std::int64_t CorrectType_TrumpCard = 3;
constexpr std::int64_t CorrectType_Invaild = 4;

constexpr std::int64_t Surrender_None = 0;
constexpr std::int64_t Surrender_Success = 1;
constexpr std::int64_t Surrender_Failed = 2;

constexpr std::int64_t RobotType_Cautious = 0;
constexpr std::int64_t RobotType_LAGs = 1;
constexpr std::int64_t RobotType_Playfulness = 2;

constexpr std::int64_t ScoreType_Bet = 0;
constexpr std::int64_t ScoreType_End = 1;
constexpr std::int64_t ScoreType_Return = 2;
constexpr std::int64_t ScoreType_Flee = 3;
constexpr std::int64_t scoreType_Surrender = 4;

constexpr std::int64_t TaskAction_Baloot80 = 51;
constexpr std::int64_t TaskAction_Baloot100 = 52;
constexpr std::int64_t TaskAction_Baloot120 = 53;
constexpr std::int64_t TaskAction_Baloot_Sun = 54;

constexpr std::int64_t Doubling_Project_Sira = 0;
constexpr std::int64_t Doubling_Project_Fifty = 1;
constexpr std::int64_t Doubling_Project_Hundred = 2;
constexpr std::int64_t Doubling_Project_FourHundred = 3;
constexpr std::int64_t Doubling_Project_Baloot = 4;
constexpr std::int64_t Doubling_PublicCard_J = 5;
constexpr std::int64_t Doubling_Call_Double = 6;
constexpr std::int64_t Doubling_Call_Triple = 7;
constexpr std::int64_t Doubling_Call_Four = 8;
constexpr std::int64_t Doubling_Call_Coffee = 9;
constexpr std::int64_t Doubling_Hokum_to_Sun = 10;
constexpr std::int64_t Doubling_Hokum_to_Ashkal = 11;
constexpr std::int64_t Doubling_Ashkal_to_Sun = 12;
constexpr std::int64_t Doubling_Sun_to_Sun = 13;
constexpr std::int64_t Doubling_ConsecutiveWinOverFour = 14;
constexpr std::int64_t VALUE_DOUBLING_LEN = 15;

constexpr std::int64_t RobotChatAction_MuiltyTimeOut = 0;
constexpr std::int64_t RobotChatAction_LoseOverFive = 1;
constexpr std::int64_t RobotChatAction_LoseOverEighty = 2;
constexpr std::int64_t RobotChatAction_FriendGetBigProject = 3;
constexpr std::int64_t RobotChatAction_SelfWinOverFive = 4;
constexpr std::int64_t RobotChatAction_GoodHandCard = 5;
constexpr std::int64_t RobotChatAction_BadHandCard = 6;
constexpr std::int64_t RobotChatAction_EmenyGetBigProject = 7;
constexpr std::int64_t RobotChatAction_EnterRoom = 8;
constexpr std::int64_t RobotChatAction_Reply = 9;
constexpr std::int64_t RobotChatAction_FriendWinOverFive = 10;

// Scores and limits.
constexpr std::int64_t SCORE_TO_WIN = 152;
constexpr std::int64_t LAST_WIN_SCORE = 10;
constexpr std::int64_t ALL_WIN_EXTRA_SCORE = 90;
constexpr std::int64_t HOKUM_TOTAL_SCORE = 152;
constexpr std::int64_t SUN_TOTAL_SCORE = 120;
constexpr std::int64_t WINDUP_SCORE = 120;
constexpr std::int64_t MAX_DOUBLING_LIMIT = 256;

// Durations in milliseconds.
constexpr std::int64_t SEC_READY = 60000;
constexpr std::int64_t SEC_START = 5000;
constexpr std::int64_t SEC_AUTO = 800;
constexpr std::int64_t SEC_SET_END = 3000;
constexpr std::int64_t SEC_ROBOT_CHAT = 7000;
constexpr std::int64_t SEC_SEND_LEFT_CARD = 1000;
constexpr std::int64_t SEC_START_OUT_CARD = 2000;
constexpr std::int64_t SEC_NEWROUND = 1000;
constexpr std::int64_t SEC_ALL_PASS = 100;
constexpr std::int64_t SEC_RESHUFFLE = 10000;
constexpr std::int64_t SEC_SAWA = 5000;
constexpr std::int64_t SEC_CORRECTFINISH = 5000;
constexpr std::int64_t SCE_CORRECT_DELAY = 3000;
constexpr std::int64_t MS_MinRobotNotFirstOut = 800;
constexpr std::int64_t MS_MaxRobotNotFirstOut = 1000;
constexpr std::int64_t MS_DiminishingNotFirstOut = 50;
constexpr std::int64_t MS_MinRobotFirstOut = 1200;
constexpr std::int64_t MS_MaxRobotFirstOut = 1500;
constexpr std::int64_t MS_DiminishingFirstOut = 100;
constexpr std::int64_t MIN_OUT_MS = 500;

// Fixed tables.
inline constexpr std::array<std::string_view, 5> type_desc = {"♦", "♣", "♥", "♠", ""};
inline constexpr std::array<std::string_view, 8> value_desc = {"7", "8", "9", "10", "J", "Q", "K", "A"};
inline constexpr std::array<std::int64_t, 8> value_regular = {0, 0, 0, 10, 2, 3, 4, 11};
inline constexpr std::array<std::int64_t, 8> value_trump = {0, 0, 14, 10, 20, 3, 4, 11};
inline constexpr std::array<std::int64_t, 5> value_project = {20, 50, 100, 200, 20};
inline constexpr std::array<std::int64_t, 5> value_project_task = {20, 50, 100, 400, 20};
inline constexpr std::array<std::int64_t, VALUE_DOUBLING_LEN> value_doubling = {2, 3, 4, 8, 2, 2, 2, 2,
                                                                                  2, 2, 2, 2, 2, 2, 2};

// Debug names.
std::string_view phaseName(std::int64_t phase);
// "Hokum", "Sun", "Ashkal", or "Invalid" for any other contract.
std::string_view contractName(std::int64_t suit);
std::string_view buyActionName(std::int64_t bid);
std::string_view correctModeName(std::int64_t mode);
std::string_view doublingTypeName(std::int64_t type);
// Description of a robot chat type; empty outside 0..10.
std::string_view robotChatActionDesc(std::int64_t type);

// A project in a hand: its type, its score in the deal and its cards.
struct SingleProject {
  std::int64_t Type = PROJECT_INVALID;
  std::int64_t Score = 0;
  std::vector<std::int64_t> Cards;
  std::int64_t taskScore = 0;  // reported to the task and badge services only

  // True when this project beats `other` (type, then rank, then suit of the
  // first card). Both projects hold at least one card.
  bool isBiggerThan(const SingleProject& other) const;
  // "sira:", "50:", "100:", "400:" or "baloot:" followed by the card text.
  std::string getProjectHex() const;
};

struct DoublingData {
  std::int64_t DoublingType = 0;
  std::int64_t DoublingTimes = 0;
  void dump() const;
};

struct DoublingDetail {
  std::int64_t RoundIndex = 0;
  std::int64_t DoublingTotalTimes = 0;
};

struct userAction {
  std::int64_t ChairId = -1;
  std::int64_t Action = Action_Invalid;
  std::int64_t Data = 0;
  std::vector<std::int64_t> ExtData;
  void dump() const;
};

struct perRoundScores {
  std::int64_t positionScore0 = 0;
  std::int64_t positionScore1 = 0;
};

struct robotChatAction {
  std::int64_t count = 0;
  std::int64_t chatType = 0;
};

struct robotChatActionList {
  std::int64_t round = 0;
  std::vector<robotChatAction> action;
};

struct correction {
  std::int64_t correctCard = -1;
  std::int64_t correctType = CorrectType_Invaild;
  Cards suggestCards;
};

// JSON of the records clients receive (taskScore stays on the server).
void to_json(nlohmann::ordered_json& j, const SingleProject& p);
void from_json(const nlohmann::ordered_json& j, SingleProject& p);
void to_json(nlohmann::ordered_json& j, const DoublingData& d);
void from_json(const nlohmann::ordered_json& j, DoublingData& d);
void to_json(nlohmann::ordered_json& j, const DoublingDetail& d);
void from_json(const nlohmann::ordered_json& j, DoublingDetail& d);

// "[a: b], [c: d]" of a match's deal scores; empty for no deal.
std::string getScoreHistoryDesc(const std::vector<perRoundScores>& scores);
// "[" then "<description>: <count> " per entry, then "]".
std::string getRobotChatDesc(const std::vector<robotChatAction>& actions);

}  // namespace baloot::gamelogic
