// Client commands of the frame ("Frame_*") and the table registry: making
// tables, choosing one for an automatic seat, looking one up, removing it.
#include <algorithm>
#include <charconv>
#include <cstdio>

#include "log/log.h"
#include "servers/common/common.h"
#include "servers/coreservice/client/client.h"
#include "servers/insecureframe/frame/frame.h"
#include "servers/insecureframe/frame/table.h"
#include "servers/insecureframe/gate/gate.h"
#include "servers/insecureframe/message/basemsg.h"
#include "servers/insecureframe/message/frame_records.h"
#include "servers/micros/privateroom/proto/privateroom.h"
#include "servers/user/const.h"

namespace baloot::insecureframe::frame {

namespace {

using message::SitTable;

// Shared by the sit and the watch command, which both carry a table id and a chair id in one
// record; false means the text did not decode, and the callers then drop the command.
bool decodeSitTable(const std::string& data, SitTable& out) { return message::DecodeRecord(data, out); }

// An optional sign and decimal digits, nothing else.
bool parseDecimal(const std::string& text, std::int64_t& out) {
  // from_chars works on the raw character range without a locale and takes a minus sign but no
  // plus, so a leading plus is stepped over by hand first.
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  // Covers both the empty text and a lone "+", where nothing is left to parse.
  if (b == e) return false;
  auto [p, ec] = std::from_chars(b, e, out);
  // Both conditions are needed: "12a" parses as 12 without an error but stops at the "a", so p is
  // not e, and a number beyond 64 bits consumes its digits but reports out of range.
  return ec == std::errc() && p == e;
}

}  // namespace

// Compares the whole name, one command after the other. A name that matches none of them, even one
// starting with "Frame_", ends up at the user's table as a game message. The result is the chosen
// handler's own, so false covers a missing user, a bad argument and a refusal alike.
bool GameFrame::OnGameMessage(std::int32_t userIndex, std::int64_t userID, const std::string& msg,
                              const std::string& data) {
  if (msg == "Frame_Sit") return recvSitTable(userIndex, data);
  if (msg == "Frame_WatchTable") return recvWatchTable(userIndex, data);
  if (msg == "Frame_AutoSit") return recvAutoSit(userIndex, data, false, false);
  if (msg == "Frame_NewUserAutoSit") return recvAutoSit(userIndex, data, false, true);
  if (msg == "Frame_ChangeTable") return recvChangeTable(userIndex, data);
  if (msg == "Frame_Standup") return recvStandup(userIndex);
  if (msg == "Frame_Watch") return recvWatch(userIndex);
  if (msg == "Frame_Ready") return recvReady(userIndex, true);
  if (msg == "Frame_CancelReady") return recvReady(userIndex, false);
  if (msg == "Frame_Ping") {
    gate::SendMessage(userIndex, msg, data);
    return true;
  }
  if (msg == "Frame_Voice") return recvFrameVoiceMessage(userIndex, userID, msg, data);
  if (msg == "Frame_ADReward") return recvAdReward(userIndex, data);
  if (msg == "Frame_PrivateRoom_KickUser") return recvPrivateRoomKick(userIndex, msg, data);
  if (msg == "Frame_PrivateRoom_RequestDismiss") return recvPrivateRoomRequestDismiss(userIndex, msg, data);
  if (msg == "Frame_PrivateRoom_DismissResp") return recvPrivateRoomDismissResp(userIndex, msg, data);
  return recvTableMessage(userIndex, userID, msg, data);
}

gate::GateSink::AtOnce GameFrame::OnGameMessageAtOnce(std::int32_t userIndex, std::int64_t userID,
                                                      const std::string& msg, const std::string& data) {
  // Frame commands may wait (sits, stand-ups, platform calls); what is left
  // goes to a table as a post.
  if (msg.rfind("Frame_", 0) == 0) return AtOnce::Later;
  // The prefix test above looks at position 0 only, so a game message with "Frame_" further inside
  // its name still takes this direct path.
  return recvTableMessage(userIndex, userID, msg, data) ? AtOnce::Handled : AtOnce::Unhandled;
}

// The empty text stands for any room, so it passes without asking the game.
bool GameFrame::isKnownRoomData(const std::string& data) { return data.empty() || gameSink_->HasRoom(data); }

// Works in a fixed order: check the user and the room, leave the old table, choose or make a new
// one, then seat him. The checks come first because a refusal after the leave finds him already
// away from his old table.
bool GameFrame::recvAutoSit(std::int32_t userIndex, const std::string& data, bool changeTable, bool isNewUser) {
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.recvAutoSit user not exist %d", userIndex);
    return false;
  }
  const std::int64_t status = usr->GetUserStatus();
  // Sit, Ready and Watch pass on purpose: such a user may move, and his present table is left
  // further down.
  if (status == user::UserStatus_Play || status == user::UserStatus_Offline) {
    log::Debug("GameFrame.recvAutoSit user playing %d", userIndex);
    return false;
  }
  // Room data from a client is only ever a configured room (or any room):
  // checked before he leaves the table he is at.
  if (!isKnownRoomData(data)) {
    log::Debug("GameFrame.recvAutoSit unknown room %s", log::Escape(data));
    return false;
  }
  const int roomLevel = gameSink_->GetRoomLevel(data);
  if (usr->GetUserLevel() < roomLevel) {
    log::Debug("GameFrame.recvAutoSit User Level:%d < RoomLevel:%d", usr->GetUserLevel(), roomLevel);
    return false;
  }
  const int oldTableId = static_cast<int>(usr->GetUserTableId());
  // Stays -1 unless a running old table was found. Registry ids start at 1, so -1 excludes no
  // table from the search.
  int hadTableId = -1;
  if (oldTableId != -1) {
    if (auto old = getTable(oldTableId)) {
      hadTableId = oldTableId;
      log::Debug("recvAutoSit remove from old table %d", oldTableId);
      // A leave that did not go through ends the command here, so he is not seated at a second
      // table while the first still holds him.
      if (!old->RemoveUser(userIndex, false, false)) {
        log::Release("GameFrame.recvAutoSit leaving table %d not handled %d", oldTableId, userIndex);
        return false;
      }
    }
  }
  // A change must not lead back to the table he has just left; a plain automatic seat avoids the
  // last table noted in his user record instead.
  const int exceptTableId = changeTable ? hadTableId : static_cast<int>(usr->GetUserLastTableId());
  // The changeTable test has to come first: a user without a counter reads as 0, and 0 % 3 == 0
  // would otherwise give a fresh table to a user who only asked for a seat.
  const bool forceCreate = changeTable && isForceCreateTable(userIndex);
  TablePtr table;
  if (isNewUser || forceCreate) {
    table = createTable(data);
  } else {
    // A user who has not changed tables yet is offered only tables without a running game; after
    // his first change, tables in play are accepted too.
    table = getOrCreateTable(exceptTableId, data, isNeedFreeTable(userIndex), usr->GetUserIp());
  }
  if (!table) {
    log::Debug("GameFrame.recvAutoSit can not get or create table");
    return false;
  }
  log::Debug("recvAutoSit add to new table %d", table->GetTableID());
  // Chair -1 names no particular chair. In a game with fewer than two chairs the last argument is
  // true, so he joins as a watcher, just as recvWatchTable adds users.
  return table->AddTableUser(userIndex, -1, false, gameSink_->GetChairCount() < 2);
}

bool GameFrame::recvChangeTable(std::int32_t userIndex, const std::string& data) {
  // Counted before the attempt, so refused changes count as well, and recvAutoSit already sees the
  // raised number: the first change reads 1, not 0.
  addChangeTable(userIndex);
  return recvAutoSit(userIndex, data, true, false);
}

void GameFrame::addChangeTable(std::int32_t userIndex) {
  std::unique_lock<std::shared_mutex> lk(lock_changeTable);
  ++changeTableCount[userIndex];
}

// True when the count is a multiple of three. Since recvChangeTable counts first, changes 1 and 2
// search for a table (1 % 3 and 2 % 3 are not 0) and change 3 makes a new one. A missing counter
// reads as 0 and gives true, which is why the caller also tests for a change.
bool GameFrame::isForceCreateTable(std::int32_t userIndex) {
  std::shared_lock<std::shared_mutex> lk(lock_changeTable);
  auto it = changeTableCount.find(userIndex);
  const int n = it == changeTableCount.end() ? 0 : it->second;
  return n % 3 == 0;
}

// A missing counter and a zero one mean the same: he has not changed tables, so he should get one
// where no game runs.
bool GameFrame::isNeedFreeTable(std::int32_t userIndex) {
  std::shared_lock<std::shared_mutex> lk(lock_changeTable);
  auto it = changeTableCount.find(userIndex);
  return it == changeTableCount.end() || it->second == 0;
}

bool GameFrame::recvSitTable(std::int32_t userIndex, const std::string& data) {
  // With a single chair there is no seat to choose, so the request is handled as watching; both
  // commands decode the same record.
  if (gameSink_->GetChairCount() < 2) return recvWatchTable(userIndex, data);
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.recvSitTable user not exist %d", userIndex);
    return false;
  }
  SitTable req;
  if (!decodeSitTable(data, req)) {
    log::Debug("GameFrame.recvSitTable Unmarshal failed %s", log::Escape(data));
    return false;
  }
  const std::int64_t status = usr->GetUserStatus();
  if (status == user::UserStatus_Play) {
    log::Debug("GameFrame.recvSitTable user playing %d", userIndex);
    return false;
  }
  // A watcher can only sit down at the table he is watching; the table id he sent is replaced, and
  // only his chair choice counts.
  if (status == user::UserStatus_Watch) req.TableId = usr->GetUserTableId();
  TablePtr table = req.TableId < 0 ? nullptr : getTable(req.TableId);
  if (!table) {
    log::Debug("GameFrame.recvSitTable table not found %d", req.TableId);
    return false;
  }
  // Read from the table's snapshot. Nobody may take a chair while a match of several sets is under
  // way, even if a chair is empty; getAvailableTable skips such tables for the same reason.
  if (table->snapshot().multiSetPlaying) {
    log::Debug("GameFrame.recvSitTable IsMultiSetPlaying %d", req.TableId);
    return false;
  }
  // The room's level lock holds for a chosen chair as for an automatic seat.
  const int roomLevel = gameSink_->GetRoomLevel(table->getPrivateData());
  // Owner 0 marks a table made by createTable. A private table carries its creator's id and is
  // exempt from the level lock.
  if (table->getOwner() == 0 && usr->GetUserLevel() < roomLevel) {
    log::Debug("GameFrame.recvSitTable User Level:%d < RoomLevel:%d", usr->GetUserLevel(), roomLevel);
    return false;
  }
  const std::int64_t lastTableId = usr->GetUserTableId();
  // Only a different table is left here. When he is already at the requested one, he stays, and
  // the chair change below deals with his old chair.
  if (lastTableId != -1 && lastTableId != req.TableId) {
    if (auto old = getTable(lastTableId)) {
      if (!old->RemoveUser(userIndex, false, false)) {
        log::Release("GameFrame.recvSitTable leaving table %d not handled %d", lastTableId, userIndex);
        return false;
      }
    }
  }
  log::Debug("GameFrame.recvSitTable,%s", log::Escape(data));
  const int chairId = table->adjustPrivateChairId(static_cast<int>(req.ChairId));
  // Tested on the adjusted chair, not on the number the client sent. With -1 there is no single
  // chair to test, so the choice is left to the table.
  if (chairId != -1 && !table->isChairEmpty(chairId)) return false;
  // A seated or ready user of a private room picks another chair at the same table, say from chair
  // 1 to chair 3. The private-room service is asked first, so its refusal leaves him in chair 1;
  // only then is the old chair given up, and the common path below seats him in the new one.
  if (table->getOwner() != 0 && lastTableId == req.TableId &&
      (status == user::UserStatus_Sit || status == user::UserStatus_Ready) && chairId != usr->GetUserChairId()) {
    if (!micros::privateroom::proto::UserChangeChair(table->snapshot().roomNo, usr->GetUserId(), chairId)) {
      log::Release("GameFrame.recvSitTable UserChangeChair failed");
      return false;
    }
    if (!table->RemoveUser(userIndex, false, true)) {
      log::Release("GameFrame.recvSitTable leaving chair not handled %d", userIndex);
      return false;
    }
  }
  return table->AddTableUser_sync(userIndex, chairId, false, false);
}

bool GameFrame::recvWatchTable(std::int32_t userIndex, const std::string& data) {
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.recvWatchTable user not exist");
    return false;
  }
  if (usr->GetUserStatus() == user::UserStatus_Play) {
    log::Debug("GameFrame.recvWatchTable user playing");
    // This refusal is told to the client, under the name "Frame_Watch" even when he sent another
    // command; the other failures here are only logged.
    gate::SendMessage(userIndex, "Frame_Watch", "watch failed");
    return false;
  }
  SitTable req;
  if (!decodeSitTable(data, req)) {
    log::Debug("GameFrame.recvWatchTable Unmarshal failed %s", log::Escape(data));
    return false;
  }
  if (auto table = getTable(req.TableId)) {
    // The final true makes him a watcher. He is not taken from another table here, unlike in
    // recvSitTable.
    return table->AddTableUser(userIndex, static_cast<int>(req.ChairId), false, true);
  }
  log::Debug("GameFrame.recvWatchTable table not found %d", req.TableId);
  return false;
}

bool GameFrame::recvStandup(std::int32_t userIndex) {
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.recvStandup user not exist");
    return false;
  }
  const std::int64_t tableId = usr->GetUserTableId();
  if (auto table = getTable(tableId)) {
    // True is returned whenever he had a running table: a leave that was not handled is logged but
    // does not change the result.
    if (!table->RemoveUser(userIndex, false, false)) {
      log::Release("GameFrame.recvStandup leaving table %d not handled %d", tableId, userIndex);
    }
    return true;
  }
  log::Debug("GameFrame.recvStandup table not found %d", tableId);
  return false;
}

bool GameFrame::recvWatch(std::int32_t userIndex) {
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.recvWatch user not exist");
    return false;
  }
  if (usr->GetUserStatus() == user::UserStatus_Play) {
    log::Debug("GameFrame.recvWatch user playing");
    gate::SendMessage(userIndex, "Frame_Watch", "watch failed");
    return false;
  }
  // Takes no data: he watches the table he is at, so a user without one (-1) falls through to the
  // log line.
  const std::int64_t tableId = usr->GetUserTableId();
  if (auto table = getTable(tableId)) {
    table->userWatch(userIndex);
    return true;
  }
  log::Debug("GameFrame.recvWatch table not found %d", tableId);
  return false;
}

bool GameFrame::recvReady(std::int32_t userIndex, bool isReady) {
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.recvReady user not exist");
    return false;
  }
  const std::int64_t tableId = usr->GetUserTableId();
  // Serves both Frame_Ready and Frame_CancelReady; the table decides whether the change is
  // allowed, and its answer is the result.
  if (auto table = getTable(tableId)) return table->setUserReadyStatus(userIndex, isReady);
  log::Debug("GameFrame.recvReady table not found %d", tableId);
  return false;
}

bool GameFrame::recvAdReward(std::int32_t userIndex, const std::string& data) {
  // Asked before anything else, so in a chip room no reward is settled and no reply is sent.
  if (gameSink_->IsChipRoom()) return false;
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("GameFrame.recvAdReward user not exist");
    return false;
  }
  std::int64_t serialNo = 0;
  if (!parseDecimal(data, serialNo)) {
    log::Debug("GameFrame.recvAdReward invalid argument [%s]", log::Escape(data));
    return false;
  }
  const std::int64_t userId = usr->GetUserId();
  const std::int64_t gold = coreservice::client::VideoSettle(userId, serialNo);
  // The reply goes out even when the settlement gave no gold, so the client learns the outcome for
  // its serial number; the balance is refreshed only when something was added.
  gate::SendMessage(userIndex, "Frame_ADReward", message::ToJson(message::AdRewarded{userId, gold, serialNo}));
  if (gold > 0) gate::RefreshGold(userIndex);
  return true;
}

bool GameFrame::recvFrameVoiceMessage(std::int32_t userIndex, std::int64_t userId, const std::string& msg,
                                      const std::string& data) {
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("recvFrameVoiceMessage user not exist,%d:%d,%s", userIndex, userId, log::Escape(msg));
    return false;
  }
  if (auto table = getTable(usr->GetUserTableId())) {
    nlohmann::ordered_json j;
    // The chair comes from the server's user record and not from the client's data, so listeners
    // are told the chair the server has for the speaker.
    j["ChairId"] = usr->GetUserChairId();
    j["Data"] = data;
    table->broadcastData(msg, common::DumpJson(j));
    return true;
  }
  log::Debug("recvFrameVoiceMessage user not in table,%d:%d,%s", userIndex, userId, log::Escape(msg));
  return false;
}

bool GameFrame::recvTableMessage(std::int32_t userIndex, std::int64_t userId, const std::string& msg,
                                 const std::string& data) {
  auto usr = gate::GetUserInfo(userIndex);
  if (!usr) {
    log::Debug("recvTableMessage user not exist,%d:%d,%s", userIndex, userId, log::Escape(msg));
    return false;
  }
  // Reached from OnGameMessage and from OnGameMessageAtOnce. The table gets the user record
  // itself, so it need not look him up by index again.
  if (auto table = getTable(usr->GetUserTableId())) return table->onTableMessage(usr, msg, data);
  log::Debug("recvTableMessage user not in table,%d:%d,%s", userIndex, userId, log::Escape(msg));
  return false;
}

// --- Table registry -------------------------------------------------------------

TablePtr GameFrame::registerTable(std::int64_t owner, const std::string& data,
                                  const std::function<bool(const TablePtr&, TableSink&)>& prepare) {
  // An early way out that saves making a table while the frame stops. It does not settle the
  // matter, since Stop may begin right after it; the second look below does.
  if (stopped_.load()) {
    log::Release("GameFrame.createTable frame stopping");
    return nullptr;
  }
  int id = 0;
  {
    std::unique_lock<std::shared_mutex> lk(lock_table);
    // The number is used up even when the creation fails later, so ids can have gaps but are not
    // handed out twice. The lock is released before the game is called.
    id = tableIndex++;
  }
  auto table = newThreadSafeTable(id, owner, shared_from_this(), tableEnv());
  // Set before the game is handed the table, so its logic can already read the room data from it
  // while being made.
  table->setPrivateData(data);
  // The game makes the logic outside every lock of the frame.
  std::shared_ptr<TableSink> logic = gameSink_->CreateTableSink(table.get(), data);
  if (!logic) {
    log::Error("GameFrame.createTable no room for %s", log::Escape(data));
    return nullptr;
  }
  // Runs while the logic is not yet attached, so a private room's parameters are in place before
  // the table takes it. Ordinary tables pass no prepare step.
  if (prepare && !prepare(table, *logic)) return nullptr;
  if (!table->setTableSink(logic)) return nullptr;
  {
    // Read under the registry's lock that Stop takes after setting the mark:
    // a table registered here is one Stop ends.
    std::unique_lock<std::shared_mutex> lk(lock_table);
    if (!stopped_.load()) {
      tables[id] = table;
      return table;
    }
  }
  log::Release("GameFrame.createTable tableId[%d] frame stopping", id);
  // The table never entered the registry, so Stop will not find it; it has to be ended and waited
  // for here.
  table->Destroy();
  table->Join();
  return nullptr;
}

TablePtr GameFrame::createTable(const std::string& data) { return registerTable(0, data, nullptr); }

TablePtr GameFrame::createPrivateTable(std::int64_t userId, const std::string& ruleName, std::int64_t target,
                                       std::int64_t userCount, std::int64_t playTimeout) {
  // Capturing by reference is fine because registerTable calls this before it returns and does not
  // keep it.
  return registerTable(userId, ruleName, [&](const TablePtr&, TableSink& logic) {
    auto* pr = dynamic_cast<TableSink_PrivateRoom*>(&logic);
    if (pr == nullptr) return true;  // setTableSink refuses it with its own line
    // The parameters travel as decimal text, so a target of 152 arrives as "152".
    pr->SetPrivateRoomParam(Param_Target, std::to_string(target));
    pr->SetPrivateRoomParam(Param_UserCount, std::to_string(userCount));
    pr->SetPrivateRoomParam(Param_PlayTimeout, std::to_string(playTimeout));
    return true;
  });
}

int GameFrame::getTableCount(const std::string& data) {
  std::shared_lock<std::shared_mutex> lk(lock_table);
  int count = 0;
  for (const auto& [id, t] : tables) {
    // getStartTime is compared as seconds gone by, not as a point in time: a game running for 299
    // seconds still counts, one at 300 does not. The seats are read under the registry lock, which
    // is the permitted order of the two.
    if (t->getStartTime() >= kOpenTableSeconds || t->isFull()) continue;
    if (data.empty() || t->getPrivateData() == data) ++count;
  }
  return count;
}

bool GameFrame::seatedAllRobots(ThreadsafeTable& t) {
  bool any = false;
  for (auto u : t.getUsers()) {
    if (u == -1) continue;
    auto usr = gate::GetUserInfo(u);
    // A dropped player's chair keeps his old connection index, which the gate may no longer know;
    // without this lookup a held human would be missed and the table could pass for robots only.
    if (!usr) usr = getOfflineUser(u);
    if (!usr) continue;
    if (!usr->IsRobot()) return false;
    any = true;
  }
  // Still false when no chair held a known user, so an empty table does not count as one full of
  // robots.
  return any;
}

TablePtr GameFrame::getAvailableTable(int exceptTableId, const std::string& data, bool needFree,
                                      const std::string& userIp) {
  // Works on a copy of the registry's list, so lock_table is free while the seats are read and the
  // workers are asked. A table may therefore stop in between, which is why IsStopped is tested for
  // each.
  std::vector<TablePtr> all = tableList();
  struct Candidate {
    TablePtr table;
    std::int64_t playing;  // seconds since its game started; 0 without one
  };
  std::vector<Candidate> found;
  for (const auto& t : all) {
    const int id = t->GetTableID();
    // Private tables are never chosen automatically; users reach them by other ways.
    if (t->getOwner() != 0 || id == exceptTableId) continue;
    const std::int64_t started = t->getStartTime();
    if (started >= kOpenTableSeconds || t->IsStopped()) continue;
    if (!data.empty() && data != t->getPrivateData()) {
      log::Debug("getAvailableTable exceptTableId[%d] tableId[%d] not same data [%s] != %s", exceptTableId, id,
                 log::Escape(data), log::Escape(t->getPrivateData()));
      continue;
    }
    const TableSnapshot facts = t->snapshot();
    if (facts.multiSetPlaying) continue;
    const bool playing = facts.playing;
    if (needFree && playing) {
      log::Debug("getAvailableTable exceptTableId[%d] tableId[%d] ignore playing", exceptTableId, id);
      continue;
    }
    if (t->checkSameIp(userIp)) {
      log::Debug("getAvailableTable checkSameIp failed %s", userIp);
      continue;
    }
    if (t->isFull()) {
      // Passed over either way; whether only robots sit there decides the
      // log line alone, so it is read from the seats rather than asked of
      // every busy worker (one wait per table made seating quadratic).
      if (!seatedAllRobots(*t)) {
        log::Debug("getAvailableTable exceptTableId[%d] tableId[%d] full", exceptTableId, id);
      }
      continue;
    }
    // Asked of the table's worker; no lock of the frame is held here.
    if (t->IsAllRobot_sync()) continue;
    // -1 marks a table without a running game. A running one is raised to at least 0, so it cannot
    // be mistaken for a free one when sorting.
    found.push_back({t, playing ? std::max<std::int64_t>(started, 0) : -1});
  }
  if (found.empty()) return nullptr;
  // Free tables first (any of them), then the game that has run longest.
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    const bool aFree = a.playing < 0, bFree = b.playing < 0;
    if (aFree != bFree) return aFree;
    // Two free tables compare as equal, and the stable sort then keeps their order in the list.
    // For example, values 40, -1 and 200 end up as -1, 200, 40: the free table wins, then the game
    // at 200 seconds.
    return !aFree && a.playing > b.playing;
  });
  return found.front().table;
}

TablePtr GameFrame::getOrCreateTable(int exceptTableId, const std::string& data, bool needFree,
                                     const std::string& userIp) {
  if (auto t = getAvailableTable(exceptTableId, data, needFree, userIp)) return t;
  return createTable(data);
}

TablePtr GameFrame::getTable(std::int64_t tableId) {
  // Turns away -1, the mark of a user without a table, without a lookup or a log line.
  if (tableId <= 0) return nullptr;
  std::shared_lock<std::shared_mutex> lk(lock_table);
  auto it = tables.find(static_cast<int>(tableId));
  if (it == tables.end()) {
    log::Debug("GameFrame.getTable not exist %d", tableId);
    return nullptr;
  }
  // A stopped table can still be in the registry until removeTable erases it; callers must not
  // seat or message anyone there, so it counts as missing.
  if (it->second->IsStopped()) {
    log::Release("GameFrame.getTable [%d] stopped", tableId);
    return nullptr;
  }
  // The caller gets a share of the ownership, so the table object outlives the lock even if it is
  // removed from the registry meanwhile.
  return it->second;
}

void GameFrame::removeTable(int tableId) {
  // Players held for this table are dropped first, before the table leaves the registry, so none
  // is kept waiting for a table that is gone.
  removeOfflineByTableId(tableId);
  TablePtr t;
  {
    std::unique_lock<std::shared_mutex> lk(lock_table);
    auto it = tables.find(tableId);
    if (it == tables.end()) return;
    // Moved out so that Destroy runs after the lock is released. A second call for the same id
    // finds nothing and returns above, so it does not reach Destroy again.
    t = std::move(it->second);
    tables.erase(it);
  }
  t->Destroy();
}

}  // namespace baloot::insecureframe::frame
