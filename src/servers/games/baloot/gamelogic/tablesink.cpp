// The table sink's creation, the frame's callbacks, and the routing of the
// table's client commands and timers.
#include "servers/games/baloot/gamelogic/tablesink.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <charconv>

#include "log/log.h"
#include "servers/common/jsoncursor.h"
#include "servers/games/baloot/config/rooms.h"
#include "servers/insecureframe/message/basemsg.h"
#include "utils/utils.h"
#include "servers/games/baloot/gamelogic/tablesink_detail.h"
#include "servers/user/const.h"

namespace baloot::gamelogic {

namespace {

// Counted in bytes, not characters: a UTF-8 text of three-byte characters passes with 170 of them
// (510 bytes) and fails with 171 (513). A text of exactly 512 bytes is still taken.
constexpr std::size_t kMaxChatBytes = 512;

// Log name of an action code in the out-of-turn line.
std::string_view actionLogName(std::int64_t action) {
  // Serves only the log line of recvAction. A code without a case prints as "n/a" and is otherwise
  // handled as before, so a new action needs a case here just to be readable in the log.
  switch (action) {
    case Action_Buy: return "buy";
    case Action_ChooseTrump: return "cho";
    case Action_Reshuffle: return "shuffle";
    case Action_Double: return "dbl";
    case Action_CloseOrOpen: return "clorop";
    case Action_OutCard: return "out";
    case Action_Gawah: return "gawah";
    case Action_GameEnd: return "---game_end---";
    case Action_RoundEnd: return "--";
    case Action_CorrectionStart: return "correctStart";
    case Action_CorrectionFinish: return "correctFinish";
    case Action_Sawa: return "sawa";
    default: return "n/a";
  }
}

// A decimal integer and nothing else.
std::optional<std::int64_t> parseInt(std::string_view text) {
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars reports success when it stops at the first character that is no digit, so the end
  // is compared as well: "12a" is refused, "-5" is taken. A number too large for 64 bits comes
  // back as an error code, and a leading space or plus sign is refused too.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

// The sender id of a table chat text "kind/chat/sender[/receiver]".
std::optional<std::int64_t> chatSender(std::string_view text) {
  auto a = text.find('/');
  if (a == std::string_view::npos) return std::nullopt;
  auto b = text.find('/', a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  auto c = text.find('/', b + 1);
  // The id runs from after the second slash to the third, or to the end when there is no receiver.
  // In "1/7/1001/1002" the slashes are at 1, 3 and 8, so 8 - 3 - 1 = 4 characters from position 4
  // give 1001.
  return parseInt(text.substr(b + 1, c == std::string_view::npos ? std::string_view::npos : c - b - 1));
}

}  // namespace

// The JSON library finds this through argument-dependent lookup, so it has to stand outside the
// unnamed namespaces around it. The ordered type keeps WhoseSurrender first in the text.
void to_json(nlohmann::ordered_json& j, const SurrenderInfo& s) {
  j = nlohmann::ordered_json{{"WhoseSurrender", s.WhoseSurrender}, {"SurrenderResult", s.SurrenderResult}};
}

namespace {

// A list of integers, null items read as 0 (as the full reader reads them).
bool readQuickInts(common::JsonCursor& in, std::vector<std::int64_t>& out) {
  if (!in.Take('[')) return false;
  in.SkipSpace();
  // The empty list is settled before the loop, so inside it a comma must be followed by an item
  // and "[1,]" is refused. On false, items already read stay in `out`; decodeCmdAction throws them
  // away.
  if (in.Take(']')) return true;
  for (;;) {
    // Set anew for each item, so a null pushes 0 and not the number before it: "[3,null,5]" gives
    // 3, 0, 5.
    std::int64_t v = 0;
    if (!in.TakeWord("null") && !in.ReadInt(v)) return false;
    out.push_back(v);
    in.SkipSpace();
    if (in.Take(']')) return true;
    if (!in.Take(',')) return false;
    in.SkipSpace();
  }
}

// Every action a client sends is read on the table's worker; they are
// objects of the record's keys with integer values, read here in one pass
// without a JSON tree. Anything else (another key, a repeated one, any
// doubt) gives false and is left to the full reader.
bool readQuickAction(std::string_view body, CmdAction& c) {
  common::JsonCursor in(body);
  // One bit per key already met: 1, 2, 4 and 8. After "Action" and "Projects" it is 5, and a
  // second "Action" finds bit 1 set and ends the quick read.
  unsigned seen = 0;
  return in.ReadObject([&] {
    std::int64_t* number = nullptr;
    std::optional<std::vector<std::int64_t>>* list = nullptr;
    unsigned key = 0;
    if (in.TakeWord("\"Action\"")) {
      key = 1;
      number = &c.Action;
    } else if (in.TakeWord("\"Param\"")) {
      key = 2;
      number = &c.Param;
    } else if (in.TakeWord("\"Projects\"")) {
      key = 4;
      list = &c.Projects;
    } else if (in.TakeWord("\"CorrectCards\"")) {
      key = 8;
      list = &c.CorrectCards;
    } else {
      return false;
    }
    if ((seen & key) != 0 || !in.TakeColon()) return false;
    seen |= key;
    // A null counts as seen but leaves the field at its default: a number keeps its initial value
    // and a list stays without one.
    if (in.TakeWord("null")) return true;
    // emplace makes the list present before it is read, so "[]" ends as an empty list, which
    // differs from null or an absent key.
    return number != nullptr ? in.ReadInt(*number) : readQuickInts(in, list->emplace());
  });
}

}  // namespace

std::optional<CmdAction> decodeCmdAction(std::string_view body) {
  CmdAction c;
  if (readQuickAction(body, c)) return c;
  // The quick reader may have filled some fields before it gave up. They are cleared so that they
  // do not mix with what the full reader finds.
  c = CmdAction{};
  if (!insecureframe::message::DecodeRecord(body, c, nullptr, insecureframe::message::ReadRules{.exactKeys = true})) {
    return std::nullopt;
  }
  return c;
}

std::string cmdActionFailedText(const CmdAction& cmd, const std::string& reason) {
  nlohmann::ordered_json j;
  j["Action"] = cmd.Action;
  j["Param"] = cmd.Param;
  // A list the client did not send goes back as null, not as an empty list, so the answer shows
  // the command as it was read.
  j["Projects"] = cmd.Projects ? nlohmann::ordered_json(*cmd.Projects) : nlohmann::ordered_json(nullptr);
  j["CorrectCards"] = cmd.CorrectCards ? nlohmann::ordered_json(*cmd.CorrectCards) : nlohmann::ordered_json(nullptr);
  j["ErrMsg"] = reason;
  return dumpText(j);
}

std::string newUUID() {
  uuid_t id;
  uuid_generate_random(id);
  // The text form has 36 characters; the last byte holds the terminating zero.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

// --- Creation --------------------------------------------------------------------

tablesink::tablesink(frame::Table* t, std::string data, const config::RoomInfo& room, TableSinkEnv e)
    : table(t),
      roomInfo(std::make_unique<config::RoomInfo>(room)),
      privateData(std::move(data)),
      env(std::move(e)) {
  // `services` is a plain pointer into env.services, so env must hold the object first and keep it
  // for the sink's life. Work that may outlive the sink copies the shared pointer instead, as
  // inTask does.
  if (!env.services) env.services = std::make_shared<TableServices>(t);
  services = env.services.get();
  journal_ = env.journal != nullptr ? env.journal : MoneyJournal::Process();
  random_ = env.random != nullptr ? env.random : &ProcessRandom();
  // The card logic and the scene both draw from random_, so the source has to be chosen before
  // either is built.
  logic = std::make_unique<cardlogic>(*random_, env.cardLibrary, env.testDeckPath);
  uniqueId = newUUID();
  allPassCount = 0;
  gameScene = newGameScene(table->GetTableID(), roomInfo->ScoreToWin, roomInfo->MaxSurrenderCount, *random_);
  // The one-deal limit is read after the target's mapping.
  gameScene.robotSendChatMaxCount = gameScene.ScoreToWin == -1 ? 6 : 12;
  surrenderInfo = SurrenderInfo{};
  LastOpraTime = now();
}

tablesink::~tablesink() = default;

// --- Shared helpers ----------------------------------------------------------------

std::int64_t tablesink::chairOf(const frame::UserPtr& user) {
  // No user gives -1 rather than a null access. The message handlers test the result with isChair
  // before they use it to index a player.
  if (!user) return -1;
  return user->GetUserChairId();
}

bool tablesink::isRobot(const frame::UserPtr& user) const { return user && user->IsRobot(); }

std::chrono::steady_clock::time_point tablesink::now() const {
  // Every elapsed time here is measured with this clock, and LastOpraTime must be too: an injected
  // clock and the steady clock cannot be subtracted from each other.
  return env.now ? env.now() : std::chrono::steady_clock::now();
}

namespace {
SendOutcome outcomeOf(const frame::MoneyWriteResult& r) {
  if (r.ok) return SendOutcome::Landed;
  // Only a write known not to have been sent counts as not done. Any other failure is Unknown,
  // because the money may have moved although no good answer came back.
  return r.delivery == micros::common::Delivery::NotSent ? SendOutcome::NotSent : SendOutcome::Unknown;
}
}  // namespace

bool tablesink::robotUserId(std::int64_t userId) const {
  // The scene is asked first, but only its valid players count. Someone whose IsValid has been
  // cleared is looked up at the table instead, and one found in neither place counts as no robot.
  for (const PlayerInfo& p : gameScene.Players) {
    if (p.IsValid && p.userID == userId) return p.isRobot;
  }
  auto u = table->GetUserByUserId(userId);
  return u && u->IsRobot();
}

bool tablesink::writeMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, std::int64_t scoreType) {
  // The lambda ignores the record it is handed and uses the captured arguments, the same ones `w`
  // is built from. A change to one must be made to the other, or the journal would record a
  // different write from the one sent.
  auto send = [&](const MoneyWrite&) {
    return outcomeOf(table->WriteUserMoney(userId, amount, tax, 0, static_cast<int>(scoreType), roomInfo->RoomName));
  };
  const MoneyWrite w{uniqueId, userId, amount, tax, scoreType, roomInfo->RoomName};
  // A robot's money stays in memory: there is no database write to journal.
  const bool ok = journal_ != nullptr && !robotUserId(userId) ? journal_->Write(w, send) : send(w) == SendOutcome::Landed;
  if (!ok) {
    log::Error("tablesink.writeMoney failed match[%s] table[%d] user[%d] amount[%d] tax[%d] scoreType[%d]", uniqueId,
               table->GetTableID(), userId, amount, tax, scoreType);
  }
  return ok;
}

void tablesink::releaseHeldStakes() {
  const std::int64_t phase = gameScene.Phase;
  bool held = false;
  // A stake is held while a valid player has a bet above zero. Both settling and returning must
  // end that state, or a later call would pay again.
  for (const PlayerInfo& p : gameScene.Players) held = held || (p.IsValid && p.bet > 0);
  if (!held) return;
  if (phase == Phase_GameEnd && (gameScene.isGameFinish() || isSurrenderAccepted())) {
    // The last deal is decided: the match is settled as its timer would have.
    logf("tablesink.Destroy settles the decided match[%s]", uniqueId);
    // The settlement is run by hand on the next line, so its timer is stopped first and cannot run
    // it a second time.
    table->KillTimer(TIMER_GAME);
    dealGameTimeOut();
    return;
  }
  logf("tablesink.Destroy returns the stakes of match[%s]", uniqueId);
  for (PlayerInfo& p : gameScene.Players) {
    if (!p.IsValid || p.bet <= 0) continue;
    // The write comes before IsValid is cleared, because robotUserId recognises a robot in the
    // scene only while he is valid. Clearing the bet afterwards keeps a second call from returning
    // the same stake.
    writeMoney(p.userID, p.bet, 0, ScoreType_Return);
    p.bet = 0;
    p.IsValid = false;
  }
}

void tablesink::renewUniqueId() { uniqueId = newUUID(); }

void tablesink::resetScene() {
  // The id goes into every money write, so a new scene takes a new one to keep two matches apart.
  // Money of the old match has to be written before this call.
  renewUniqueId();
  gameScene.initData(table->GetTableID(), roomInfo->ScoreToWin, roomInfo->MaxSurrenderCount);
  gameScene.robotSendChatMaxCount = gameScene.ScoreToWin == -1 ? 6 : 12;
}

void tablesink::sendRoomInfo(std::int32_t userIndex) {
  table->SendGameData(userIndex, "CMD_ROOMINFO", config::RuleText(*roomInfo));
}

void tablesink::inTask(std::function<void(TableServices&)> call) {
  // The task holds its own reference to the services and does not capture the sink, so it may run
  // after the sink is gone. What `call` captures must follow the same rule: values, not references
  // into the table.
  services->RunTask([keep = env.services, call = std::move(call)] { call(*keep); });
}

void tablesink::refreshRoomOnline() {
  // Name and type are copied on the worker, so the task never reads roomInfo from another thread.
  // The type is the room id less one: room id 3 is reported as 2.
  inTask([name = roomInfo->RoomName, type = static_cast<int>(roomInfo->RoomID - 1)](TableServices& s) {
    s.UpdateRoomOnline(name, type);
  });
}

void tablesink::sendLadderInfo() { table->SendGameData(-1, "CMD_LADDERINFO", gameScene.getPlayerLadderInfo()); }

void tablesink::refreshLeftSec() {
  auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now() - LastOpraTime).count();
  // getSecond is in milliseconds and the elapsed time is cut to whole seconds. With a phase of
  // 15000 ms and 4.7 s gone, this gives 15 - 4 = 11.
  gameScene.LeftSec = getSecond(gameScene.Phase) / 1000 - elapsed;
}

std::string tablesink::sceneText(std::int64_t chairId, bool isPlayer, bool isOwnerWatch) {
  refreshLeftSec();
  // While a broadcast runs, the prepared views answer; the ladder flag went into them when they
  // were built. At other times the view is made from the live scene.
  if (sharedScene_) return GameScene::getScene(*sharedScene_, chairId, isPlayer, isOwnerWatch);
  return gameScene.getScene(chairId, isPlayer, isOwnerWatch, env.isLadderRoom > 0);
}

void tablesink::notifySceneAll() {
  // The table asks for each chair's and watcher's view in turn, at once and
  // with the scene unchanged: what the views share is built once. A send to
  // a client found gone removes him inline, and his leaving can announce a
  // changed scene from inside this one: that send frames its own parts, and
  // after it nothing is shared, so the rest of this one takes each view fresh.
  refreshLeftSec();
  sharedScene_ = gameScene.getSceneViews(env.isLadderRoom > 0);
  // The frames are made from the shared views, so the two are renewed and dropped together. Frames
  // kept from an earlier broadcast would send an old scene. NotifySceneChanged then calls back
  // into OnGetChairSceneFrame and OnGetChairScene.
  sharedFrames_.reset();
  table->NotifySceneChanged(-1);
  sharedScene_.reset();
  sharedFrames_.reset();
}

// --- TableSink ------------------------------------------------------------------------

void tablesink::Destroy() {
  logf("------tablesink: Destroy-------");
  // Whatever ends the table, no stake it took stays taken.
  releaseHeldStakes();
}

void tablesink::DumpScene() { gameScene.dump(true); }

std::pair<std::int64_t, std::int64_t> tablesink::GetGoldLimit() { return {roomInfo->MinGold, roomInfo->MaxGold}; }

bool tablesink::IsAllRobot() {
  // An empty table must not count as one full of robots, so at least one has to be seen. The first
  // human ends the search.
  bool any = false;
  for (int c = 0; c < CHAIR_COUNT; ++c) {
    auto u = userAt(c);
    if (!u) continue;
    if (!u->IsRobot()) return false;
    any = true;
  }
  return any;
}

bool tablesink::IsDual() { return roomInfo->IsDual > 0; }

int tablesink::OnGetChairCount() { return CHAIR_COUNT; }

void tablesink::OnBaseScoreChanged(std::int64_t baseScore) {
  roomInfo->BaseScore = baseScore;
  sendRoomInfo(-1);
}

// Auto play and chat count as handled whatever their handler decided: a chat that is too long
// still gives true. The other commands pass on their handler's own result.
bool tablesink::OnGameMessage(std::int32_t userIndex, const std::string& msg, const std::string& data) {
  if (msg == "CMD_ACTION") return recvAction(userIndex, data);
  if (msg == "CMD_AUTO") {
    recvAutoMsg(userIndex);
    return true;
  }
  if (msg == "CMD_CANCLE_AUTO") {
    recvCancleAutoMsg(userIndex);
    return true;
  }
  if (msg == "CMD_TABLECHAT") {
    recvChatMsg(userIndex, data);
    return true;
  }
  if (msg == "CMD_SYNCDATA") return recvSyncData(userIndex, data);
  if (msg == "CMD_SURRENDER") return recvSurrender(userIndex, data);
  if (msg == "CMD_SURRENDER_RESULT") return recvSurrenderResult(userIndex, data);
  // One line: the client's text never starts a log line of its own.
  logf("tablesink.OnGameMessage %s %s", log::Escape(msg), log::Escape(data));
  return false;
}

std::string tablesink::OnGetChairScene(int chairId, bool isPlayer) { return sceneText(chairId, isPlayer, false); }

std::string tablesink::OnGetChairSceneFrame(int chairId, bool isPlayer) {
  // Only a broadcast sends a table's worth of views: each part is escaped
  // once for all of them instead of once per envelope.
  if (!sharedScene_) return {};
  refreshLeftSec();  // as sceneText does
  // The acting player's view is asked for first: it leaves before the
  // parts only the others see are framed.
  if (!sharedFrames_) sharedFrames_.emplace();
  // A watcher's view passes -1, as no chair's private part is to be framed for him. The frames are
  // kept for the rest of the broadcast, so later views can use the parts made here.
  frameSceneViewParts(*sharedScene_, "Table_GameScene", isPlayer ? chairId : -1, *sharedFrames_);
  return GameScene::getScene(*sharedFrames_, chairId, isPlayer, false);
}

void tablesink::OnUserCancelReady(std::int32_t userIndex, int) {
  auto u = table->GetPlayer(userIndex);
  if (!u) {
    logf("tablesink.OnUserCancelReady user not exist");
    return;
  }
  logf("tablesink.OnUserCancelReady %d:%s", u->GetUserId(), log::Escape(u->GetUserNickName()));
}

void tablesink::OnUserOffline(int chairId) {
  auto u = userAt(chairId);
  if (!u) {
    logf("tablesink.OnUserOffline user not exist");
    return;
  }
  logf("tablesink.OnUserOffline %d:%s", u->GetUserId(), log::Escape(u->GetUserNickName()));
}

void tablesink::OnUserEnterTable(std::int32_t userIndex, int chairId) {
  auto [user, isPlayerAtTable] = table->GetUser(userIndex);
  (void)isPlayerAtTable;
  if (!user) {
    logf("tablesink.OnUserEnterTable user not exist");
    return;
  }
  logf("tablesink.OnUserEnterTable chair[%d]: %d:%s ", chairId, user->GetUserId(),
       log::Escape(user->GetUserNickName()));
  sendRoomInfo(userIndex);
  refreshRoomOnline();
  if (!isChair(chairId)) return;
  auto seated = userAt(chairId);
  // A watcher arrives with the chair number he looks at, so the chair alone does not make him its
  // player. He is the player only when the user seated there has his index.
  const bool isPlayer = seated && seated->GetUserIndex() == userIndex;
  if (!isPlayer) {
    if (!table->IsPrivate()) table->NotifySceneChanged(chairId);
    return;
  }
  PlayerInfo& p = player(chairId);
  const bool robot = user->IsRobot();
  // Each chair has a ready timer of its own: chair 2 uses TIMER_READY_0 + 2, and OnTimer subtracts
  // the base again to find the chair. The times are milliseconds, so a robot's check comes after a
  // tenth of a second.
  table->SetTimer(TIMER_READY_0 + chairId, robot ? 100 : static_cast<int>(SEC_READY));
  p.isEndToStart = false;
  p.userID = user->GetUserId();
  // The order of the tests matters: the ladder is asked only in a ladder room, and the win count
  // is fetched and the info sent only after that refresh succeeded.
  if (env.isLadderRoom > 0 && settlement.refreshLadderInfo(p, user->GetUserId())) {
    p.LastWinCount = services->GetUserConsecutiveWinCount(user->GetUserId(), GAMEID);
    sendLadderInfo();
  }
  if (!robot && !table->IsPrivate()) table->NotifySceneChanged(chairId);
  if (robot) {
    p.robotType = RobotType_Cautious;
    p.robotActionProb = 100;
  }
}

void tablesink::OnUserExitTable(std::int32_t userIndex, int chairId) {
  auto u = userAt(chairId);
  if (!u) {
    logf("tablesink.OnUserExitTable user not exist");
    return;
  }
  refreshRoomOnline();
  if (u->GetUserIndex() != userIndex) return;  // a watcher left
  logf("tablesink.OnUserExitTable chair[%d]: %d:%s", chairId, u->GetUserId(), log::Escape(u->GetUserNickName()));
  PlayerInfo& p = player(chairId);
  p.isEndToStart = false;
  std::int64_t phase = gameScene.Phase;
  if (phase == Phase_GameEnd && p.IsValid && !table->IsPrivate() &&
      (gameScene.isGameFinish() || isSurrenderAccepted())) {
    // The last deal is decided: the match is settled, with the leaver, before
    // he goes; leaving now is not a flight.
    table->KillTimer(TIMER_GAME);
    dealGameTimeOut();
    // The settlement can move the phase on. With the old value the leaver would fall into the
    // branch below and be charged for leaving a match that is already settled.
    phase = gameScene.Phase;
  }
  if (phase != Phase_Free && phase != Phase_End) {
    // Someone who is not in the match owes nothing for leaving it, and in a private room leaving
    // does not break the match off.
    if (!p.IsValid || table->IsPrivate()) return;
    // Cleared before the loop below, which returns the stake of each player still valid; otherwise
    // the leaver would get his back too.
    p.IsValid = false;
    writeMoney(p.userID, p.EndScore, 0, ScoreType_Flee);
    // The table writes its bet records in a task of its own.
    table->WriteBetRecordWithSetcount(p.userID, p.bet, 0, 1.0, "fleeGold", "flee", roomInfo->RoomName, 1);
    for (int c = 0; c < CHAIR_COUNT; ++c) {
      PlayerInfo& o = player(c);
      if (!o.IsValid) continue;
      // The match is void for those who stay: with a bet of 100 each remaining player gets 100
      // back, without tax, and the same 100 stands as his result.
      o.EndScore = o.bet;
      writeMoney(o.userID, o.bet, 0, ScoreType_Return);
    }
    gameScene.Phase = Phase_End;
    endGame();
    // The leaver gets no ready clock: his chair is being emptied.
    table->KillTimer(TIMER_READY_0 + chairId);
    player(chairId).isEndToStart = false;
    // The closing scene has to go out before resetScene, which replaces it with a new match.
    notifySceneAll();
    resetScene();
    return;
  }
  p.isEndToStart = false;
  table->KillTimer(TIMER_READY_0 + chairId);
  if (phase != Phase_End && !u->IsRobot()) table->SetTimer(TIMER_ADD_ROBOT, 500);
  // The leaver still holds his chair during this callback, as the lookup at the top shows. Posting
  // delays the start check until the callback has returned.
  table->Post([this] { checkAndStartGame(); });
}

void tablesink::OnUserReady(std::int32_t userIndex, int chairId) {
  auto stop = utils::TimeCost(gofmt::Sprintf("tablesink.OnUserReady %d", userIndex));
  auto [user, isPlayer] = table->GetUser(userIndex);
  (void)isPlayer;
  if (!user) {
    logf("tablesink.OnUserReady user not exist");
    return;
  }
  const std::int64_t gold = table->GetUserChipOrGoldByUser(user);
  // Both limits are inclusive, and a MaxGold of 0 means no upper limit. With 1000 and 0, a player
  // with 999 is turned away and one with 50000 may play.
  if (gold < roomInfo->MinGold || (roomInfo->MaxGold > 0 && roomInfo->MaxGold < gold)) {
    logf("tablesink.OnUserReady %d 金币不足，站起", user->GetUserId());
    if (user->IsRobot()) {
      // Removing the user changes the seats, so it is posted and not done inside the frame's own
      // callback. The index is captured by value: a robot is kicked from the table, a human is
      // only moved to watching.
      table->Post([this, userIndex] { table->KickUser(userIndex, false); });
    } else {
      table->Post([this, userIndex] { table->UserWatch(userIndex); });
    }
    return;
  }
  logf("tablesink.OnUserReady chair[%d]: %d:%s", chairId, user->GetUserId(), log::Escape(user->GetUserNickName()));
  if (!isChair(chairId)) return;
  table->KillTimer(TIMER_READY_0 + chairId);
  PlayerInfo& p = player(chairId);
  // The timer is held back in just one case: the phase is Phase_GameEnd and isEndToStart is not
  // set. A player with isEndToStart set gets it in any phase.
  if (!(gameScene.Phase == Phase_GameEnd && !p.isEndToStart)) table->SetTimer(TIMER_ADD_ROBOT, 500);
  if (!user->IsRobot() && p.isEndToStart) {
    if (env.isLadderRoom > 0 && settlement.refreshLadderInfo(p, user->GetUserId())) sendLadderInfo();
    table->NotifySceneChanged(chairId);
  }
  checkAndStartGame();
}

void tablesink::OnUserReplay(int chairId) {
  auto u = userAt(chairId);
  if (!u) {
    logf("tablesink.OnUserReplay user not exist %d", chairId);
    return;
  }
  logf("tablesink.OnUserReplay %d:%s", u->GetUserId(), log::Escape(u->GetUserNickName()));
  sendRoomInfo(u->GetUserIndex());
  // Coming back ends auto play, so the returning player acts for himself again.
  player(chairId).AutoOut = false;
  const auto s = surrenderInfo.WhoseSurrender;
  // A surrender request still without an answer is sent again, because the client may have missed
  // it. Only the side that asked gets it, and the chair is checked first because WhoseSurrender
  // need not hold a valid one.
  if (surrenderInfo.isSurrendering && isChair(s) && sameTeam(s, chairId) &&
      surrenderInfo.SurrenderResult == Surrender_None) {
    table->SendGameData(u->GetUserIndex(), "CMD_SURRENDER_RESULT", dumpText(surrenderInfo));
  }
}

// --- TableSink_PrivateRoom -------------------------------------------------------------

std::string tablesink::OnGetPrivateRoomScene(int chairId) { return sceneText(chairId, false, true); }

void tablesink::OnPrivateRoomDismissed() { logf("OnPrivateRoomDismissed "); }

void tablesink::OnPrivateRoomStatusChanged(int oldStatus, int newStatus) {
  logf("OnPrivateRoomStatusChanged %d->%d", oldStatus, newStatus);
  roomType = table->PrivateRoomGetRoomType();
  logf("tablesink.OnPrivateRoomStatusChanged roomType:%s", roomType);
}

void tablesink::SetPrivateRoomParam(int param, const std::string& value) {
  logf("tablesink.SetPrivateRoomParam %d:%s", param, log::Escape(value));
  auto v = parseInt(value);
  // A value that is not a whole number changes nothing; the room keeps its earlier setting.
  if (!v) return;
  if (param == frame::Param_Target) {
    roomInfo->ScoreToWin = *v;
    // The scene takes its target from roomInfo in initData, so a new target counts only once the
    // scene is reset, which also starts a new match id. The play time needs no reset.
    resetScene();
  } else if (param == frame::Param_PlayTimeout) {
    roomInfo->SecPlay = *v;
  }
}

// --- Commands ---------------------------------------------------------------------------

bool tablesink::recvAction(std::int32_t userIndex, const std::string& data) {
  auto u = table->GetPlayer(userIndex);
  if (!u) {
    logf("tablesink.recvAction,user[%d] not exist", userIndex);
    return false;
  }
  const std::int64_t chair = chairOf(u);
  if (!isChair(chair)) {
    logf("tablesink.recvAction invalid chair %d", chair);
    return false;
  }
  PlayerInfo& p = player(chair);
  // Cleared before the later checks, so even a command that is then refused ends auto play.
  p.AutoOut = false;
  if (!p.IsValid) {
    logf("tablesink.recvAction invalid player [%d]", chair);
    return false;
  }
  auto cmd = decodeCmdAction(data);
  if (!cmd) {
    logf("tablesink.recvAction Unmarshal failed %s", log::Escape(data));
    return false;
  }
  // The turn is not checked in three cases: the start of a correction, a scene where it is
  // nobody's turn (-1), and the reshuffle phase, in which more than one chair may answer.
  if (cmd->Action != Action_CorrectionStart && gameScene.WhoseTurn != -1 && gameScene.WhoseTurn != chair &&
      gameScene.Phase != Phase_Reshuffle) {
    logf("tablesink.recvAction not WhoseTurn %d != WhoseTurn(%d) action[%s] ", chair, gameScene.WhoseTurn,
         actionLogName(cmd->Action));
    return false;
  }
  static const std::vector<std::int64_t> kNone;
  // This is also the answer for a code without a case below, such as Action_GameEnd: the sender
  // gets CMD_ACTION_FAILED with an empty reason. The earlier checks return without sending him
  // anything.
  ActionResult r{false, std::string()};
  switch (cmd->Action) {
    case Action_Buy: r = dealBuy(chair, cmd->Param); break;
    case Action_ChooseTrump: r = dealChooseTrump(cmd->Param); break;
    case Action_Reshuffle: r = dealReshuffle(chair, cmd->Param); break;
    case Action_Double: r = dealDouble(chair, cmd->Param); break;
    case Action_CloseOrOpen: r = dealCloseOrOpen(cmd->Param); break;
    case Action_OutCard: r = dealOutCard(cmd->Param, cmd->Projects ? *cmd->Projects : kNone); break;
    case Action_Gawah: r = dealGawah(); break;
    case Action_CorrectionStart: r = dealCorrectionStart(chair, cmd->Param); break;
    case Action_CorrectionFinish:
      r = dealCorrectionFinish(cmd->Param, cmd->CorrectCards ? *cmd->CorrectCards : kNone);
      break;
    case Action_Sawa: r = dealSawa(); break;
    default: break;
  }
  if (r.first) return true;
  table->SendGameData(userIndex, "CMD_ACTION_FAILED", cmdActionFailedText(*cmd, r.second));
  return false;
}

bool tablesink::recvAutoMsg(std::int32_t userIndex) {
  auto u = table->GetPlayer(userIndex);
  if (!u) {
    logf("tablesink.recvAutoMsg,user[%d] not exist", userIndex);
    return false;
  }
  const std::int64_t chair = chairOf(u);
  if (!isChair(chair)) return false;
  player(chair).AutoOut = true;
  // On his own turn the clock is set to the auto time at once; otherwise only the flag is kept.
  // LastOpraTime stays as it was, and recvCancleAutoMsg depends on that to work out the time left.
  if (gameScene.Phase == Phase_Play && gameScene.WhoseTurn == chair) {
    table->SetTimer(TIMER_GAME, static_cast<int>(SEC_AUTO));
  }
  return true;
}

bool tablesink::recvCancleAutoMsg(std::int32_t userIndex) {
  auto u = table->GetPlayer(userIndex);
  if (!u) {
    logf("tablesink.recvCancleAutoMsg,user[%d] not exist", userIndex);
    return false;
  }
  const std::int64_t chair = chairOf(u);
  if (!isChair(chair)) return false;
  PlayerInfo& p = player(chair);
  // Without auto play there is nothing to undo, and the turn's running timer is left alone.
  if (!p.AutoOut) return true;
  p.AutoOut = false;
  if (gameScene.Phase == Phase_Play && gameScene.WhoseTurn == chair) {
    // The player gets back the time that remained of his turn, not a new one.
    const auto full = std::chrono::milliseconds(getSecond(Phase_Play));
    const auto used = std::chrono::duration_cast<std::chrono::milliseconds>(now() - LastOpraTime);
    // With a turn of 15000 ms of which 6200 are used, 8800 remain. After 16000 the difference
    // would be -1000, so 0 is taken and the timer is due at once.
    const auto left = std::max<std::int64_t>((full - used).count(), 0);
    table->SetTimer(TIMER_GAME, static_cast<int>(left));
  }
  return true;
}

bool tablesink::recvChatMsg(std::int32_t userIndex, const std::string& data) {
  auto u = table->GetPlayer(userIndex);
  if (!u) {
    logf("tablesink.recvChatMsg,user[%d] not exist", userIndex);
    return false;
  }
  if (data.size() > kMaxChatBytes) {
    logf("tablesink.recvChatMsg,user[%d] chat too long %d", u->GetUserId(), data.size());
    return false;
  }
  auto sender = chatSender(data);
  // The text is passed on unchanged, with the sender id the client wrote into it. It must be the
  // user's own, or the chat would appear under another player's name.
  if (!sender || *sender != u->GetUserId()) {
    logf("tablesink.recvChatMsg,user[%d] not the sender %s", u->GetUserId(), log::Escape(data));
    return false;
  }
  if (gameScene.Phase != Phase_Play) return false;
  table->SendGameData(-1, "CMD_TABLECHAT", data);
  return true;
}

bool tablesink::recvSyncData(std::int32_t userIndex, const std::string& data) {
  auto u = table->GetPlayer(userIndex);
  if (!u) {
    logf("tablesink.recvSyncData,user[%d] not exist", userIndex);
    return false;
  }
  const std::int64_t chair = chairOf(u);
  if (!isChair(chair)) {
    logf("tablesink.recvSyncData invalid chair %d", chair);
    return false;
  }
  if (!player(chair).IsValid) {
    logf("tablesink.recvSyncData invalid player [%d]", chair);
    return false;
  }
  // Stricter than recvAction: when it is nobody's turn (-1), the message is refused as well.
  if (gameScene.WhoseTurn != chair) {
    logf("tablesink.recvSyncData not WhoseTurn %d != WhoseTurn(%d)", chair, gameScene.WhoseTurn);
    return false;
  }
  if (gameScene.Phase != Phase_Correct) {
    logf("tablesink.recvSyncData not CorrectPhase %d", gameScene.Phase);
    return false;
  }
  // The data goes out as it came, neither parsed nor checked, so each receiving client has to read
  // it for itself.
  table->SendGameData(-1, "CMD_SYNCDATA", data);
  return true;
}

// --- Timers -----------------------------------------------------------------------------

void tablesink::OnTimer(int timerId) {
  if (timerId < 0 || timerId >= TIMER_COUNT) return;
  // Four kinds of timer have one id per chair in a row from their base, so the chair is the
  // distance from it: TIMER_ROBOT_ACTION_0 + 3 is chair 3. They are sorted out before the switch,
  // which handles the single timers.
  if (timerId >= TIMER_READY_0 && timerId < TIMER_READY_0 + 4) {
    checkUserReadyStatus(timerId - TIMER_READY_0);
    return;
  }
  if (timerId >= TIMER_ROBOT_ACTION_0 && timerId < TIMER_ROBOT_ACTION_0 + 4) {
    onTimerRobotAction(timerId - TIMER_ROBOT_ACTION_0);
    return;
  }
  if (timerId >= TIMER_AUTO_ACTION_0 && timerId < TIMER_AUTO_ACTION_0 + 4) {
    onTimerAutoAction(timerId - TIMER_AUTO_ACTION_0);
    return;
  }
  if (timerId >= TIMER_ROBOT_SEND_CHAT_0 && timerId < TIMER_ROBOT_SEND_CHAT_0 + 4) {
    robotChat.onSlowTurnTimer(timerId - TIMER_ROBOT_SEND_CHAT_0);
    return;
  }
  switch (timerId) {
    case TIMER_GAME: dealGameTimeOut(); break;
    case TIMER_REMOVE_ROBOT: removeOneRobot(); break;
    case TIMER_ADD_ROBOT: checkIsNeedRobot(); break;
    case TIMER_SEND_LEFT_CARD: sendLeftCard(); break;
    case TIMER_START_OUT_CARD: onPlayerFirstOutCard(); break;
    case TIMER_NEWROUND: onTimerNewRound(); break;
    case TIMER_ALL_PASS: onTimerBuyFailed(); break;
    case TIMER_BUY_CHANGE:
      // Index is raised before the scene is sent, so that the views carry the new number.
      ++gameScene.Index;
      notifySceneAll();
      break;
    case TIMER_DOUBLE_CHANGE:
      // The last actions are dropped before the broadcast, so no view shows them any more. The
      // game timer is set again only after the scene is out.
      detail::forgetLastActions(gameScene);
      ++gameScene.Index;
      notifySceneAll();
      resetGameTimer();
      break;
    case TIMER_DELAY_END: table->EndGame(); break;
    case TIMER_START_GAME: checkStartGame(); break;
    case TIMER_SAWA: onTimerSawa(); break;
    case TIMER_CORRECTFINISH: onTimerCorrectFinish(); break;
    case TIMER_CORRECTDELAY:
      // The new round has to be opened first, as the game-end phase then works on the scene this
      // leaves.
      gameScene.newOutCardRound();
      enterGameEndPhase(true);
      break;
    case TIMER_SURRENDER:
    case TIMER_ROBOT_SURRENDER: {
      // The timer can fire when no request names a valid chair; without this test partnerOf would
      // be given a chair that does not exist.
      if (!isChair(surrenderInfo.WhoseSurrender)) break;
      auto partner = userAt(partnerOf(surrenderInfo.WhoseSurrender));
      if (!partner) {
        // No one left to answer: the request is closed as refused.
        if (surrenderInfo.isSurrendering && surrenderInfo.SurrenderResult == Surrender_None) {
          // Done only while the request is open, so a result that was already given is not
          // overwritten by a late timer.
          surrenderInfo.SurrenderResult = Surrender_Failed;
          surrenderInfo.isSurrendering = false;
        }
        break;
      }
      // The timer answers in the partner's name through the same path as his own message: "2" for
      // TIMER_SURRENDER, "1" for TIMER_ROBOT_SURRENDER.
      recvSurrenderResult(partner->GetUserIndex(), timerId == TIMER_SURRENDER ? "2" : "1");
      break;
    }
    case TIMER_ROBOT_REPLY: robotChat.onReplyTimer(); break;
    default: break;
  }
}

void tablesink::sendRobotChatAction(std::int64_t action, std::int64_t sender, std::int64_t receiver,
                                    std::int64_t delayMs) {
  robotChat.say(action, sender, receiver, delayMs);
}

}  // namespace baloot::gamelogic
