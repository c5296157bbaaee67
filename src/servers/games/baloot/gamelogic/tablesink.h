// The Baloot logic of one table: the frame drives it through `TableSink`
// (and `TableSink_PrivateRoom` at a private table); it runs the match from
// the ready check to the settlement, with the bidding, the card play, the
// correction and the surrender, and talks back through the frame's `Table`.
//
// The work is split by concern over several files:
//   tablesink.cpp            creation, frame callbacks, command and timer dispatch
//   tablesink_start.cpp      match and deal start, ready checks, phase timer
//   tablesink_bid.cpp ...    bidding, doubling, close/open, left cards
//   tablesink_play.cpp ...   card play, Sawa, Gawah
//   tablesink_correct.cpp    correction mode
//   tablesink_end.cpp        deal end, match end
//   settlement.cpp           a match's payout and the ladder (Settlement)
//   tablesink_surrender.cpp  surrender
//   tablesink_cardcontrol.cpp card control, deal start, doubling record
//   tablesink_robot.cpp      robots fill and leave chairs; when robots and
//                            automatic players act
//   tablesink_robotbid.cpp   a robot's turn: cards, and bids by simulation
//   robotchat.cpp            the robots' canned table chat (RobotChat)
//   tableservices.cpp        the platform calls (TableServices)
//   tablesink_statistics.cpp test-room statistics
//
// Thread-safety: every member runs on the table's worker, one call at a
// time, and the sink holds no locks; `IsDual` and `OnGetChairCount` read
// only settings fixed at creation and may be called from any thread. Work
// that must follow the current call (kicks, watches, start checks) goes
// through `Table::Post`, work after a pause (a robot asked for, a robot's
// chat) through `Table::PostAfter`; calls that touch no table state (room
// online counts, water-pool and inventory updates) run through
// `TableServices::RunTask`.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "log/gofmt.h"
#include "servers/games/baloot/gamelogic/cardlibrary.h"
#include "servers/games/baloot/gamelogic/cardlogic.h"
#include "servers/games/baloot/gamelogic/gamedefs.h"
#include "servers/games/baloot/gamelogic/gamescene.h"
#include "servers/games/baloot/gamelogic/moneyjournal.h"
#include "servers/games/baloot/gamelogic/random.h"
#include "servers/games/baloot/gamelogic/robotchat.h"
#include "servers/games/baloot/gamelogic/settlement.h"
#include "servers/games/baloot/gamelogic/simulator.h"
#include "servers/games/baloot/gamelogic/statistics.h"
#include "servers/games/baloot/gamelogic/tableservices.h"
#include "servers/insecureframe/frame/sinks.h"
#include "utils/status.h"

namespace baloot::config {
struct RoomInfo;
}  // namespace baloot::config

namespace baloot::gamelogic {

namespace frame = insecureframe::frame;

// Table timer ids.
constexpr int TIMER_READY_0 = 0;  // .. 3, one per chair
constexpr int TIMER_GAME = 4;
constexpr int TIMER_REMOVE_ROBOT = 5;
constexpr int TIMER_ADD_ROBOT = 6;
constexpr int TIMER_SEND_LEFT_CARD = 7;
constexpr int TIMER_START_OUT_CARD = 8;
constexpr int TIMER_NEWROUND = 9;
constexpr int TIMER_ROBOT_ACTION_0 = 10;  // .. 13
constexpr int TIMER_AUTO_ACTION_0 = 14;   // .. 17
constexpr int TIMER_ALL_PASS = 18;
constexpr int TIMER_BUY_CHANGE = 19;
constexpr int TIMER_DOUBLE_CHANGE = 20;
constexpr int TIMER_DELAY_END = 21;
constexpr int TIMER_START_GAME = 22;
constexpr int TIMER_SAWA = 23;
constexpr int TIMER_CORRECTFINISH = 24;
constexpr int TIMER_CORRECTDELAY = 25;
constexpr int TIMER_SURRENDER = 26;
constexpr int TIMER_ROBOT_SURRENDER = 27;
constexpr int TIMER_ROBOT_REPLY = 28;
constexpr int TIMER_ROBOT_SEND_CHAT_0 = 29;  // .. 32
constexpr int TIMER_COUNT = 33;

// Records and tasks reported to the platform.
constexpr std::int64_t Record_MaxWin = 0;
constexpr std::int64_t Record_BalootWinAllScore = 2;
constexpr std::int64_t Record_Project = 3;

// The table's surrender request; clients see the first two fields.
struct SurrenderInfo {
  std::int64_t WhoseSurrender = -1;
  std::int64_t SurrenderResult = Surrender_None;
  bool isSurrendering = false;
};
void to_json(nlohmann::ordered_json& j, const SurrenderInfo& s);

// The body of "CMD_ACTION". An absent list stays absent (null when echoed).
struct CmdAction {
  std::int64_t Action = 0;
  std::int64_t Param = 0;
  std::optional<std::vector<std::int64_t>> Projects;
  std::optional<std::vector<std::int64_t>> CorrectCards;
  template <class V>
  void Fields(V& v) {
    v("Action", Action);
    v("Param", Param);
    v("Projects", Projects);
    v("CorrectCards", CorrectCards);
  }
};
// Decodes a "CMD_ACTION" body, whose keys are the field names exactly; none
// when it is not a JSON object of that shape.
std::optional<CmdAction> decodeCmdAction(std::string_view body);
// The "CMD_ACTION_FAILED" body: the command's fields, then ErrMsg.
std::string cmdActionFailedText(const CmdAction& cmd, const std::string& reason);

// Accepted, or refused with a short reason for the client: the shape every
// `deal...` handler gives the action dispatch. The steps inside a handler
// give a utils::Status whose message is that reason.
using ActionResult = std::pair<bool, std::string>;

// A card being played: what its checks found, and what the play gathers for
// its one doubling message and the spacing of the robots' chat.
struct OutCardPlay {
  std::int64_t chair = -1;
  bool leads = false;            // the trick's first card
  bool hokum = false;
  bool closedTrumpLead = false;  // a trump led in a closed Hokum by a hand that has other suits
  bool breaksForced = false;     // not one of the cards the chair was forced to
  bool followsSuit = true;
  std::vector<std::int64_t> doublings;  // types applied by this play
  std::int64_t chatDelay = 0;           // milliseconds before the next robot chat
};

// What a table sink needs besides its table and room.
struct TableSinkEnv {
  std::shared_ptr<TableServices> services;  // null: the platform's
  RandomSource* random = nullptr;           // null: the process random source
  CardLibrary* cardLibrary = nullptr;       // null: no card library (plain decks)
  std::int64_t isLadderRoom = 0;            // the server's IsLadderRoom setting
  std::string testDeckPath = kTestDeckPath;
  std::string statisticsRoot = kStatisticsRoot;  // folder of the test rooms' workbooks
  // Steady time of the phase timer's remaining seconds; null: steady_clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Where the match's money writes are journalled; null: the process's
  // journal (none where the process opened none).
  MoneyJournal* journal = nullptr;
};

class tablesink : public frame::TableSink, public frame::TableSink_PrivateRoom {
 public:
  tablesink(frame::Table* table, std::string data, const config::RoomInfo& room, TableSinkEnv env);
  ~tablesink() override;
  tablesink(const tablesink&) = delete;
  tablesink& operator=(const tablesink&) = delete;

  // --- TableSink ------------------------------------------------------------
  void Destroy() override;
  void DumpScene() override;
  std::pair<std::int64_t, std::int64_t> GetGoldLimit() override;
  bool IsAllRobot() override;
  bool IsDual() override;
  void OnBaseScoreChanged(std::int64_t baseScore) override;
  bool OnGameMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) override;
  int OnGetChairCount() override;
  std::string OnGetChairScene(int chairId, bool isPlayer) override;
  std::string OnGetChairSceneFrame(int chairId, bool isPlayer) override;
  void OnTimer(int timerId) override;
  void OnUserCancelReady(std::int32_t userIndex, int chairId) override;
  void OnUserEnterTable(std::int32_t userIndex, int chairId) override;
  void OnUserExitTable(std::int32_t userIndex, int chairId) override;
  void OnUserOffline(int chairId) override;
  void OnUserReady(std::int32_t userIndex, int chairId) override;
  void OnUserReplay(int chairId) override;

  // --- TableSink_PrivateRoom ------------------------------------------------
  std::string OnGetPrivateRoomScene(int chairId) override;
  void OnPrivateRoomDismissed() override;
  void OnPrivateRoomStatusChanged(int oldStatus, int newStatus) override;
  void SetPrivateRoomParam(int param, const std::string& value) override;

  // --- Commands (tablesink.cpp) -----------------------------------------------
  bool recvAction(std::int32_t userIndex, const std::string& data);
  bool recvAutoMsg(std::int32_t userIndex);
  bool recvCancleAutoMsg(std::int32_t userIndex);
  // Robots call it directly to chat.
  bool recvChatMsg(std::int32_t userIndex, const std::string& data);
  bool recvSyncData(std::int32_t userIndex, const std::string& data);

  // --- Match and deal start, phase timer (tablesink_start.cpp) ----------------
  void checkAndStartGame();
  void checkUserReadyStatus(int chairId);
  void startGame();
  bool canStartGame(bool needCost);
  void checkStartGame();
  void dealGamePlay();
  void onPlayerFirstOutCard();
  // The phase clock ran out: the waiting chairs are answered for.
  void dealGameTimeOut();
  void markAutoOut(std::int64_t chair);
  void bidTimeOut();
  void playTimeOut();
  // The next deal of the match, or its end.
  void gameEndTimeOut();
  void resetGameTimer();
  // The phase time in milliseconds.
  std::int64_t getSecond(std::int64_t phase) const;
  void checkAutoPlayerAction();
  // Ends a running match without a result: Phase_End, every valid stake
  // returned, the private winners emptied, endGame, a fresh scene.
  void abortMatch();

  // --- Bidding, doubling, close/open, left cards (tablesink_bid*.cpp) --------
  ActionResult dealBuy(std::int64_t chairId, std::int64_t buyAction);
  ActionResult checkBuy(std::int64_t chairId, std::int64_t buyAction);
  // The doubling an overbid earns and the bids everyone sees at once.
  void announceBuy(std::int64_t chairId, std::int64_t buyAction, std::int64_t held);
  // The bid takes the contract (or is the first): the next step and its timer.
  void buyerChanged(std::int64_t chairId, std::int64_t buyAction);
  // The contract stays with its buyer: confirmations, doublings, left cards.
  void buyerKept(std::int64_t chairId, std::int64_t buyAction);
  ActionResult dealChooseTrump(std::int64_t t);
  ActionResult dealReshuffle(std::int64_t chairId, std::int64_t action);
  ActionResult dealDouble(std::int64_t chairId, std::int64_t buyAction);
  ActionResult dealCloseOrOpen(std::int64_t action);
  void sendLeftCard();
  void onTimerBuyFailed();

  // --- Card play, Sawa, Gawah (tablesink_play*.cpp) ---------------------------
  // A card of the chair whose turn it is: checked, applied, then the turn
  // passes or the trick closes.
  ActionResult dealOutCard(std::int64_t card, const std::vector<std::int64_t>& projects);
  // The rules a card meets before anything changes; fills `play`. A refusal
  // carries the reason for the client.
  utils::Status checkOutCard(std::int64_t card, OutCardPlay& play);
  // The card leaves the hand (false: the chair does not hold it); in
  // correction mode its broken rules are recorded for a later claim.
  bool takeOutCard(std::int64_t card, const OutCardPlay& play);
  // The card on the trick: the action log, the simulator, Baloot, the
  // projects of the first trick, the chat about them, the led suit.
  void applyOutCard(std::int64_t card, const std::vector<std::int64_t>& projects, OutCardPlay& play);
  // The trick goes on with the next chair and its forced cards.
  void passTurn(OutCardPlay& play);
  // The fourth card: the trick's winner, its runs, scores and chat, and the
  // pause before the next trick.
  void closeTrick(OutCardPlay& play);
  ActionResult dealGawah();
  ActionResult dealSawa();
  void onTimerNewRound();
  void onTimerSawa();

  // --- Correction (tablesink_correct*.cpp) ------------------------------------
  ActionResult dealCorrectionStart(std::int64_t chairId, std::int64_t mode);
  ActionResult dealCorrectionFinish(std::int64_t correctType, const std::vector<std::int64_t>& cards);
  void onTimerCorrectStart();
  void onTimerCorrectFinish();

  // --- Deal end, match end, settlement (tablesink_end.cpp) --------------------
  void enterGameEndPhase(bool isCalc);
  void reportTaskAndUpdateGameScore();
  void enterEndPhase();
  void writePrivateBetRecords();
  void endGame();

  // --- Surrender (tablesink_surrender.cpp) ------------------------------------
  bool recvSurrender(std::int32_t userIndex, const std::string& data);
  bool recvSurrenderResult(std::int32_t userIndex, const std::string& data);
  void enterSurrenderEndPhase();
  // A surrender request is open with a chair and accepted.
  bool isSurrenderAccepted() const;

  // --- Card control and the doubling record (tablesink_cardcontrol.cpp) ------
  std::int64_t checkNeedControlPlayer();
  void checkNeedControlRobot();
  // (deck chair, controlled chair, new-user flag)
  std::tuple<std::int64_t, std::int64_t, bool> getControlChair();
  std::int64_t getDoubling(std::int64_t controlChair);
  void gameStart();
  void addDoublingData(std::int64_t doublingType);
  void sendShowDoublingMsg(const std::vector<std::int64_t>& types);

  // --- Robots (tablesink_robot*.cpp) ------------------------------------------
  void checkIsNeedRobot();
  // While a ready human waits and a chair is empty or holds a robot that is
  // not ready (one on its way in, or one about to leave after the last
  // match), checks again after the room's robot wait (at least 1 s): until
  // the chairs are filled or he leaves, a request that found no robot, or
  // robots that leave after he got ready, never leave him alone.
  void recheckRobots();
  void removeOneRobot();
  std::int64_t getRobotActionTime(std::int64_t chairId, bool isNeedDiminishing);
  void checkRobotAction();
  void onTimerAutoAction(std::int64_t chairId);
  void onTimerRobotAction(std::int64_t chairId);
  // The action code a robot answers in the current phase.
  std::int64_t getAction(std::int64_t chairId);
  // (initial action, the options to weigh) of the chair in the current phase.
  std::pair<std::int64_t, std::vector<std::int64_t>> getInitActionAndOperationList(std::int64_t chairId);
  // The simulated score of a contract with `chairId` as its buyer: -1 when
  // his own tricks do not beat his partner's by 40, halved outside Hokum.
  std::int64_t getSimulatorSceneBuyWinScore(std::int64_t trumpType, std::int64_t suit, std::int64_t chairId,
                                            std::int64_t baseTimes, bool isBo1, bool isClose);
  // A robot's chat, through RobotChat::say (receiver -1 for none; delay in
  // milliseconds).
  void sendRobotChatAction(std::int64_t action, std::int64_t sender, std::int64_t receiver, std::int64_t delayMs);

  // --- Test-room statistics (tablesink_statistics.cpp) -------------------------
  void statisticsRobotAction();
  void statisticsScoreHistoryToExcel();
  void statisRobotChatCount();

  // --- Shared helpers (tablesink.cpp) -------------------------------------------
  // One table log line, formatted the Go way.
  template <typename... A>
  void logf(std::string_view format, const A&... args) const {
    table->LogWithTableId(gofmt::Sprintf(format, args...));
  }
  PlayerInfo& player(std::int64_t chairId) { return gameScene.Players[static_cast<std::size_t>(chairId)]; }
  const PlayerInfo& player(std::int64_t chairId) const {
    return gameScene.Players[static_cast<std::size_t>(chairId)];
  }
  frame::UserPtr userAt(std::int64_t chairId) const { return table->GetUserByChair(static_cast<int>(chairId)); }
  // The seated user's chair, -1 for a watcher or a stranger.
  static std::int64_t chairOf(const frame::UserPtr& user);
  bool isRobot(const frame::UserPtr& user) const;
  const config::RoomInfo& room() const { return *roomInfo; }
  // A money write whose result is checked: a failure is logged at error
  // level with the match id, user, amount, tax and score type.
  // A platform call whose answer nobody waits for: in a task of its own,
  // never on the worker (a slow service must not hold up the table).
  void inTask(std::function<void(TableServices&)> call);
  // Journalled (moneyjournal.h) unless the user is a robot.
  bool writeMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, std::int64_t scoreType);
  bool robotUserId(std::int64_t userId) const;
  // The table ends: a decided match is settled, any other stake still taken
  // is returned.
  void releaseHeldStakes();
  std::int64_t random(std::int64_t n) { return random_->Intn(n); }
  std::chrono::steady_clock::time_point now() const;
  // A fresh scene for the next match with a new match id.
  void resetScene();
  void renewUniqueId();
  void sendRoomInfo(std::int32_t userIndex);
  void sendLadderInfo();
  // The room's displayed online count, refreshed in a task of its own.
  void refreshRoomOnline();
  // The scene text for a chair (LeftSec refreshed).
  std::string sceneText(std::int64_t chairId, bool isPlayer, bool isOwnerWatch);
  // The time left in the phase, as the scene shows it.
  void refreshLeftSec();
  // Sends every chair and watcher the scene, built once for all of them.
  void notifySceneAll();

  // --- State (fields in the order of the record) ------------------------------
  frame::Table* table;                         // never null; outlives the sink
  GameScene gameScene;
  std::optional<simulatorScene> simulator;     // absent until the first deal is played
  std::unique_ptr<config::RoomInfo> roomInfo;  // never null; the sink's own copy
  std::string privateData;
  std::unique_ptr<cardlogic> logic;
  std::chrono::steady_clock::time_point LastOpraTime;
  // While notifySceneAll sends; the innermost send's, none after it ended.
  std::optional<SceneViews> sharedScene_;
  std::optional<SceneViews> sharedFrames_;  // the same in their envelope, once asked for
  std::string uniqueId;
  std::string roomType;
  SurrenderInfo surrenderInfo;
  std::int64_t allPassCount = 0;

  TableSinkEnv env;
  TableServices* services = nullptr;  // env.services, never null
  MoneyJournal* journal_ = nullptr;   // env.journal or the process's; may be null
  RandomSource* random_ = nullptr;    // never null
  RobotChat robotChat{*this};
  Settlement settlement{*this};
};

// The budget of doublings card control grants: (|pool| / base) / 2, at most
// MAX_DOUBLING_LIMIT; 0 for a base stake of 0 or less.
std::int64_t controlDoublingOf(std::int64_t poolValue, std::int64_t baseScore);

// A new version 4 UUID in its 36-character text form.
std::string newUUID();

}  // namespace baloot::gamelogic
