// The state of one table's match and of its current deal: phase, dealer,
// turn, bidding, contract, trump, tricks, doubling, correction, the four
// player records and the deal's action log; with the bidding state machine,
// the trick and scoring operations, the match end, and the scene text each
// viewer receives.
//
// Thread-safety: one scene per table, used only on that table's worker.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "servers/games/baloot/gamelogic/chairs.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "servers/games/baloot/gamelogic/playerinfo.h"
#include "servers/games/baloot/gamelogic/random.h"

namespace baloot::gamelogic {

struct GameUserLadderInfo {
  std::int64_t UserID = 0;
  UserLadderInfo LadderInfo;
};

// The texts every viewer's scene of one moment is made of: all that the
// views share, dumped once, and each player's entry in its two forms.
struct SceneViews {
  std::string head;  // up to the players' entries
  std::string tail;  // from the end of their array on
  std::array<std::string, CHAIR_COUNT> own;     // as the player himself sees it
  std::array<std::string, CHAIR_COUNT> others;  // as everyone else does
  bool dealOver = false;                        // the deal's or the match's end is shown
};

struct GameScene {
  // Sent to clients, in this order.
  std::int64_t Banker = 0;
  std::int64_t FirstActionChair = 0;
  std::int64_t Phase = Phase_Free;
  std::int64_t PhaseIndex = 0;
  std::int64_t BuyChair = -1;
  std::int64_t BuyAction = -1;
  std::int64_t FinalClub = Suit_Invalid;
  std::int64_t WhoseTurn = -1;
  std::int64_t LastTurn = -1;
  std::array<PlayerInfo, 4> Players;
  std::int64_t Index = 0;
  std::int64_t GameIndex = 0;
  std::int64_t ScoreToWin = SCORE_TO_WIN;
  std::int64_t PublicCard = NO_CARD;
  std::int64_t RoundType = CardType_Invalid;
  std::int64_t RoundWinner = 4;
  std::int64_t RoundIndex = 0;
  std::int64_t LeftSec = 0;
  std::int64_t BaseTimes = 1;
  std::int64_t TrumpType = CardType_Invalid;
  bool IsBO1 = false;
  bool IsClose = false;
  bool ShowAllCards = false;
  std::int64_t LastWinChair = -1;
  std::vector<DoublingData> DoublingDetails;
  Cards GameOutCardHistory;
  std::int64_t CorrectMode = Correct_Invaild;
  std::int64_t SawaChair = 4;
  std::int64_t CorrectResult = -1;
  Cards CorrectCards;
  std::int64_t CorrectType = CorrectType_Invaild;
  bool CanCorrect = false;
  std::int64_t LeftSurrenderCount = 0;

  // Server only.
  std::vector<userAction> userActions;
  std::int64_t tableId = 0;
  bool isCorrectEnd = false;
  bool isEnterAshkal = false;
  std::int64_t reshuffleResult = -1;
  std::int64_t reshufflePhase = 0;
  std::int64_t buyPhase = Phase_FirstBuy;
  std::vector<perRoundScores> scoreHistory;
  std::int64_t currentRoundDoubling = 0;
  std::int64_t maxDoublingTime = -1;
  std::int64_t robotSendChatCount = 0;
  std::int64_t robotSendChatMaxCount = 12;
  std::vector<robotChatAction> robotChatList;
  std::vector<robotChatActionList> statics;
  bool isSendChat = false;

  // New match: logs emptied, target and surrenders set, every seat reset.
  void initData(std::int64_t table, std::int64_t target, std::int64_t surrenders);
  // New deal with `whoseTurn` as first bidder (or -1).
  void gameInit(std::int64_t whoseTurn);

  // Bidding. The caller has checked that the bid is allowed and logged it.
  // A Hokum, Sun or Ashkal bid, or any bid while none stands: 0 bidding goes
  // on (or the Double phase opened), 1 contract settled without doubling.
  std::int64_t resetBuyActionOfChangeBuyChair(std::int64_t bid, std::int64_t chair);
  // A pass while a bid stands, ConfirmHokum or SwitchSun: 0 wait for other
  // chairs, 1 the next step is set up, 2 contract settled without doubling.
  std::int64_t resetBuyActionOfNotChangeBuyChair(std::int64_t chair, std::int64_t bid);
  bool canReshuffle(std::int64_t bid, std::int64_t chair) const;
  // Marks point-free hands and enters Phase_Reshuffle when there is one.
  bool isEnterReshuffle(std::int64_t bid);

  // A robot chair of the partnership with more robots; -1 on equal counts.
  std::int64_t getControlRobot() const;
  // JSON text of the seated chairs' ladder records.
  std::string getPlayerLadderInfo() const;
  // A copy holding only what the scene text carries.
  GameScene getCopy() const;
  // The scene text for one viewer, hidden cards shown as 32.
  std::string getScene(std::int64_t chair, bool isPlayer, bool isOwnerWatch, bool isLadderRoom = false) const;
  // What every viewer's text of this moment is made of, built once for a
  // table's worth of views.
  SceneViews getSceneViews(bool isLadderRoom = false) const;
  // One viewer's text from them: the same bytes as getScene. The watching
  // private-room owner gets a watcher's view while the deal runs and every
  // chair's own view once it is over.
  static std::string getScene(const SceneViews& v, std::int64_t chair, bool isPlayer, bool isOwnerWatch);
  void dump(bool includeActions) const;

  // Tricks, projects, scoring and match end.
  // Closes a trick won by `winner` and returns its points.
  std::int64_t endAOutCardRound(std::int64_t winner);
  // Opens the next trick led by the last winner.
  void newOutCardRound();
  // Sets CanGawah of the chair to play.
  void checkCanGawah();
  // Clears the projects of the side whose best project loses.
  void compareProject();
  // Scores the finished deal into every chair.
  void gameEnd();
  bool isGameFinish() const;
  // False when the match is over; true after preparing the next deal.
  bool nextGame(bool surrenderFinished);
  // The winning chairs of the match.
  std::vector<std::int64_t> getWinner() const;
  // The pot; sets the losers' EndScore when doubled deals were won.
  std::int64_t getTotalBet(std::int64_t winner);

  // The action log entry of a scene event or a chair's action; Index + 1.
  void addAction(std::int64_t chair, std::int64_t action, std::int64_t data, std::vector<std::int64_t> ext);
  // The same without extra data, inline: every trick's end logs one.
  void addAction(std::int64_t chair, std::int64_t action, std::int64_t data) {
    userAction& a = userActions.emplace_back();
    a.ChairId = chair;
    a.Action = action;
    a.Data = data;
    ++Index;
  }

 private:
  // Sets the chair's allowed actions: `list`, then Ashkal when `withAshkal`.
  void offer(std::int64_t chair, std::initializer_list<std::int64_t> list, bool withAshkal = false);
  void clearAction(std::int64_t chair) { Players[static_cast<std::size_t>(chair)].CanAction.clear(); }
  void clearAllActions();
  bool isAshkalChair(std::int64_t chair) const { return chair == Banker || chair == prevChair(Banker); }
  bool canDoubleInSun() const;
  void openDoubling();
  bool answerIsIn() const;
  bool scoreReached() const;
};

// A scene for a new table: Banker drawn from `random`.
GameScene newGameScene(std::int64_t table, std::int64_t target, std::int64_t surrenders, RandomSource& random);

// Deal-score rounding: tenths, rounding up when the remainder is above 5.
constexpr std::int64_t calcFinalPonit(std::int64_t x) { return x / 10 + (x % 10 > 5 ? 1 : 0); }

// The exported fields, in order.
void to_json(nlohmann::ordered_json& j, const GameScene& s);
void to_json(nlohmann::ordered_json& j, const GameUserLadderInfo& g);

// The views' parts escaped once as the Data of a `msg` envelope: getScene
// of them gives a viewer's whole envelope, the bytes message::Marshal gives
// of his scene text.
SceneViews framedSceneViews(const SceneViews& v, std::string_view msg);
// Frames into `f` only the parts that the scene of `viewer` (a chair, or -1
// for a watcher's) needs and `f` has not framed yet: the first view asked
// for waits for no other viewer's parts.
void frameSceneViewParts(const SceneViews& v, std::string_view msg, std::int64_t viewer, SceneViews& f);

// The one way texts for clients are dumped: compact, bad UTF-8 replaced.
std::string dumpText(const nlohmann::ordered_json& j);

}  // namespace baloot::gamelogic
