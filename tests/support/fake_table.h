// A stand-in for the frame's `Table` for table-logic tests: four chairs and
// watchers of real `UserInfo` records, a virtual clock for the table timers
// and the delayed work (`PostAfter`), and a record of every message, money
// write, bet record, kick, watch and ready mark. A test seats users, calls
// the sink, and fires timers and delayed work in due order (`FireNext`),
// timers by id (`Fire`) or every delayed work (`FireDelayed`); deferred work
// (`Post`) runs after each call the fake makes into the sink.
//
// Money writes move the user's gold when they succeed; `failMoney` makes
// chosen writes fail (they then change nothing). Kicks and watches call the
// sink's `OnUserExitTable` while the user still holds the chair, as the
// frame does, and like the frame they leave a playing user alone (a kick
// unless forced); a ready mark of a sitting user reaches `OnUserReady` at once.
//
// Thread-safety: single-threaded; a test drives it from one thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "servers/insecureframe/frame/sinks.h"
#include "servers/user/const.h"
#include "servers/user/userinfo.h"

namespace baloot::testsupport {

namespace fr = insecureframe::frame;

class FakeTable : public fr::Table {
 public:
  struct Sent {
    std::int32_t userIndex = -1;  // -1: the whole table
    int chairId = -2;             // set by SendGameDataToChair only
    std::string msg;
    std::string data;
  };
  struct Money {
    std::int64_t userId = 0;
    std::int64_t amount = 0;
    std::int64_t tax = 0;
    int status = 0;
    int scoreType = 0;
    std::string source;
    bool ok = true;
  };
  struct Bet {
    std::int64_t userId = 0;
    std::int64_t bet = 0;
    std::int64_t win = 0;
    double rate = 0;
    std::string betDesc;
    std::string resultDesc;
    std::string roomName;
    int setCount = 0;
  };

  // --- Set-up and driving ----------------------------------------------------
  fr::TableSink* sink = nullptr;
  int tableId = 7;
  std::int64_t owner = 0;
  bool isPrivate = false;
  bool chipRoom = false;  // the table's money is the users' chips, as in a chip room
  std::string privateRoomType = "classic";
  std::function<bool(const Money&)> failMoney;  // true: the write fails
  std::map<std::int64_t, std::pair<std::int64_t, std::int64_t>> feeAndPrize;
  std::function<void(int)> onNotify;  // sees each scene announcement (the scene as it is then)

  // Seats a user (status Ready by default) without telling the sink.
  fr::UserPtr Seat(int chair, std::int32_t userIndex, std::int64_t userId, std::int64_t gold, bool robot = false,
                   std::int64_t status = user::UserStatus_Ready) {
    auto u = std::make_shared<user::UserInfo>(userIndex);
    u->SetUserId(userId);
    u->SetUserGold(gold);
    u->SetUserNickName("u" + std::to_string(userId));
    u->SetUserStatus(status);
    if (robot) u->SetRobot();
    u->SetTableChairId(tableId, chair);
    chairs[static_cast<std::size_t>(chair)] = u;
    known[userId] = u;
    return u;
  }
  // Seats and tells the sink (enter, then ready when the status is Ready).
  fr::UserPtr SitDown(int chair, std::int32_t userIndex, std::int64_t userId, std::int64_t gold, bool robot = false) {
    auto u = Seat(chair, userIndex, userId, gold, robot, user::UserStatus_Sit);
    sink->OnUserEnterTable(userIndex, chair);
    RunPosts();
    return u;
  }
  fr::UserPtr AddWatcher(std::int32_t userIndex, std::int64_t userId, int chair) {
    auto u = std::make_shared<user::UserInfo>(userIndex);
    u->SetUserId(userId);
    u->SetUserNickName("w" + std::to_string(userId));
    u->SetUserStatus(user::UserStatus_Watch);
    u->SetTableChairId(tableId, chair);
    watchers.push_back(u);
    known[userId] = u;
    return u;
  }
  // The frame's removal of a seated user: the sink hears of it while the
  // user still holds the chair.
  void Leave(int chair) {
    auto u = chairs[static_cast<std::size_t>(chair)];
    if (!u) return;
    sink->OnUserExitTable(u->GetUserIndex(), chair);
    chairs[static_cast<std::size_t>(chair)] = nullptr;
    u->SetUserStatus(user::UserStatus_Free);
    RunPosts();
  }
  // A client message from a user.
  bool Message(std::int32_t userIndex, const std::string& msg, const std::string& data) {
    bool r = sink->OnGameMessage(userIndex, msg, data);
    RunPosts();
    return r;
  }
  void RunPosts() {
    while (!posts.empty()) {
      auto w = std::move(posts.front());
      posts.pop_front();
      w();
    }
  }
  bool Pending(int id) const { return timers.count(id) > 0; }
  // The delay a running timer was set with; -1 when not running.
  std::int64_t Delay(int id) const {
    auto it = timers.find(id);
    return it == timers.end() ? -1 : it->second.delay;
  }
  // Fires a running timer now; false when it is not running.
  bool Fire(int id) {
    auto it = timers.find(id);
    if (it == timers.end()) return false;
    now = std::max(now, it->second.due);
    timers.erase(it);
    sink->OnTimer(id);
    RunPosts();
    return true;
  }
  // Runs the delayed work that is due first (the earliest asked for among
  // equals) now; false when none waits.
  bool FireDelayedNext() {
    if (delayed.empty()) return false;
    auto best = delayed.begin();
    for (auto it = delayed.begin(); it != delayed.end(); ++it) {
      if (it->due < best->due) best = it;
    }
    now = std::max(now, best->due);
    auto work = std::move(best->work);
    delayed.erase(best);
    work();
    RunPosts();
    return true;
  }
  // Runs every delayed work waiting now (and what it asks for meanwhile),
  // in due order.
  void FireDelayed() {
    while (FireDelayedNext()) {
    }
  }
  // What FireNext answers when it ran delayed work rather than a timer.
  static constexpr int kDelayedWork = 1000;
  // Fires the timer or runs the delayed work that is due first (a timer
  // before delayed work, the lowest id among timers, when equal); the timer's
  // id, kDelayedWork, or -1 when nothing waits.
  int FireNext() {
    auto best = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (best == timers.end() || it->second.due < best->second.due) best = it;
    }
    std::int64_t firstDelayed = -1;
    for (const auto& d : delayed)
      if (firstDelayed < 0 || d.due < firstDelayed) firstDelayed = d.due;
    if (firstDelayed >= 0 && (best == timers.end() || firstDelayed < best->second.due)) {
      FireDelayedNext();
      return kDelayedWork;
    }
    if (best == timers.end()) return -1;
    int id = best->first;
    Fire(id);
    return id;
  }
  std::vector<Sent> SentNamed(const std::string& msg) const {
    std::vector<Sent> out;
    for (const auto& s : sent)
      if (s.msg == msg) out.push_back(s);
    return out;
  }
  std::int64_t GoldOf(std::int64_t userId) const { return known.at(userId)->GetUserGold(); }
  bool Logged(const std::string& part) const {
    for (const auto& l : logs)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  void ClearRecords() {
    sent.clear();
    money.clear();
    bets.clear();
    logs.clear();
    kicks.clear();
    watches.clear();
    notified.clear();
  }

  // --- Records -----------------------------------------------------------------
  std::array<fr::UserPtr, 4> chairs{};
  std::vector<fr::UserPtr> watchers;
  std::map<std::int64_t, fr::UserPtr> known;  // every user seen, by user id: money follows him off the table
  struct Timer {
    std::int64_t due = 0;
    std::int64_t delay = 0;
  };
  std::map<int, Timer> timers;
  std::int64_t now = 0;  // virtual milliseconds
  std::deque<std::function<void()>> posts;
  struct Delayed {
    std::int64_t due = 0;
    std::function<void()> work;
  };
  std::vector<Delayed> delayed;  // in the order asked for
  std::vector<Sent> sent;
  std::vector<Money> money;
  std::vector<Bet> bets;
  std::vector<std::string> logs;
  std::vector<std::pair<std::int32_t, bool>> kicks;  // (user index, force)
  std::vector<std::int32_t> watches;
  std::vector<int> notified;
  std::vector<std::vector<std::int64_t>> privateWinners;
  std::vector<std::pair<std::int64_t, std::int64_t>> gameScores;  // (user id, score)
  std::vector<std::pair<std::int64_t, std::int64_t>> experience;  // (user id, exp)
  int startGames = 0;
  int endGames = 0;

  // --- Table -------------------------------------------------------------------
  std::int64_t AddExperience(std::int64_t userId, std::int64_t exp) override {
    experience.emplace_back(userId, exp);
    return exp > 0 ? exp : 0;
  }
  void BroadcastToWatcher(const std::string& msg, const std::string& data) override {
    sent.push_back({-3, -2, msg, data});
  }
  void CloseTable() override {}
  void Dismiss() override {}
  void DismissPrivateRoom() override {}
  void EndGame() override {
    if (!IsPlaying()) return;  // as the frame: only a started game ends
    ++endGames;
    for (int c = 0; c < 4; ++c) {
      auto u = chairs[static_cast<std::size_t>(c)];
      if (!u) continue;
      if (u->GetUserStatus() == user::UserStatus_Ready) {
        posts.push_back([this, i = u->GetUserIndex(), c] { sink->OnUserReady(i, c); });
      } else if (u->GetUserStatus() != user::UserStatus_Offline) {
        u->SetUserStatus(user::UserStatus_Sit);
      }
    }
  }
  void FinishGame(std::int64_t, std::int64_t, int, int) override {}
  std::int64_t GetOwner() override { return owner; }
  fr::UserPtr GetPlayer(std::int32_t userIndex) override {
    for (auto& u : chairs)
      if (u && u->GetUserIndex() == userIndex) return u;
    return nullptr;
  }
  fr::UserPtr GetPlayerByUserId(std::int64_t userId) override { return GetUserByUserId(userId); }
  int GetPlayerCount() override {
    int n = 0;
    for (auto& u : chairs) n += u ? 1 : 0;
    return n;
  }
  std::int64_t GetRoomNo() override { return 0; }
  int GetTableID() override { return tableId; }
  std::pair<fr::UserPtr, bool> GetUser(std::int32_t userIndex) override {
    if (auto p = GetPlayer(userIndex)) return {p, true};
    for (auto& w : watchers)
      if (w->GetUserIndex() == userIndex) return {w, false};
    return {nullptr, false};
  }
  fr::UserPtr GetUserByChair(int chairId) override {
    if (chairId < 0 || chairId > 3) return nullptr;
    return chairs[static_cast<std::size_t>(chairId)];
  }
  fr::UserPtr GetUserByUserId(std::int64_t userId) override {
    for (auto& u : chairs)
      if (u && u->GetUserId() == userId) return u;
    return nullptr;
  }
  std::int64_t GetUserChipOrGold(std::int32_t userIndex) override {
    return GetUserChipOrGoldByUser(GetPlayer(userIndex));
  }
  std::int64_t GetUserChipOrGoldByUser(const fr::UserPtr& user) override {
    if (!user) return 0;
    return chipRoom ? user->GetChip() : user->GetUserGold();
  }
  std::int64_t GetUserChipOrGoldByUserId(std::int64_t userId) override {
    return GetUserChipOrGoldByUser(GetUserByUserId(userId));
  }
  std::vector<fr::UserPtr> GetUserList() override { return watchers; }
  bool IsMultiSetPlaying() override { return false; }
  bool IsPlaying() override { return startGames > endGames; }
  bool IsPrivate() override { return isPrivate; }
  bool KickUser(std::int32_t userIndex, bool force) override {
    kicks.emplace_back(userIndex, force);
    for (int c = 0; c < 4; ++c) {
      auto u = chairs[static_cast<std::size_t>(c)];
      if (u && u->GetUserIndex() == userIndex) {
        if (!force && u->GetUserStatus() == user::UserStatus_Play) return false;
        sink->OnUserExitTable(userIndex, c);
        chairs[static_cast<std::size_t>(c)] = nullptr;
        u->SetUserStatus(user::UserStatus_Free);
        return true;
      }
    }
    return false;
  }
  bool KickUserByChair(int chairId, bool force) override {
    auto u = GetUserByChair(chairId);
    return u ? KickUser(u->GetUserIndex(), force) : false;
  }
  void KillAllTimer() override { timers.clear(); }
  void KillTimer(int timerId) override { timers.erase(timerId); }
  void LogWithTableId(const std::string& text) override { logs.push_back(text); }
  void MultiSetEnd() override {}
  void MultiSetStart() override {}
  void NotifySceneChanged(int chairId) override {
    notified.push_back(chairId);
    if (onNotify) onNotify(chairId);
  }
  std::pair<std::int64_t, std::int64_t> PrivateRoomGetFeeAndPrize(std::int64_t userId) override {
    auto it = feeAndPrize.find(userId);
    return it == feeAndPrize.end() ? std::pair<std::int64_t, std::int64_t>{0, 0} : it->second;
  }
  std::string PrivateRoomGetRoomType() override { return privateRoomType; }
  void PrivateRoomSetWinners(const std::vector<std::int64_t>& winners) override { privateWinners.push_back(winners); }
  void RequestADAward(std::int32_t, std::int64_t) override {}
  void SendBroadcast(std::int64_t, const std::string&, std::int64_t) override {}
  void SendGameData(std::int32_t userIndex, const std::string& msg, const std::string& data) override {
    sent.push_back({userIndex, -2, msg, data});
  }
  void SendGameDataToChair(int chairId, const std::string& msg, const std::string& data) override {
    sent.push_back({-2, chairId, msg, data});
  }
  void SetTimer(int timerId, int delayMs) override {
    timers[timerId] = Timer{now + std::max(delayMs, 0), delayMs};
  }
  void SetUserEndGame(int) override {}
  bool SetUserReadyStatus(std::int32_t userIndex, bool isReady) override {
    auto u = GetPlayer(userIndex);
    if (!u) return false;
    const auto status = u->GetUserStatus();
    if (isReady ? status != user::UserStatus_Sit : status != user::UserStatus_Ready) return false;
    u->SetUserStatus(isReady ? user::UserStatus_Ready : user::UserStatus_Sit);
    const int chair = static_cast<int>(u->GetUserChairId());
    if (isReady) {
      sink->OnUserReady(userIndex, chair);
    } else {
      sink->OnUserCancelReady(userIndex, chair);
    }
    return true;
  }
  void StartGame() override {
    if (IsPlaying()) return;
    ++startGames;
    for (auto& u : chairs)
      if (u && u->GetUserStatus() == user::UserStatus_Ready) u->SetUserStatus(user::UserStatus_Play);
  }
  void UpdateGameScore(std::int64_t userId, std::int64_t scoreDelta) override {
    gameScores.emplace_back(userId, scoreDelta);
  }
  void UserWatch(std::int32_t userIndex) override {
    watches.push_back(userIndex);
    for (int c = 0; c < 4; ++c) {
      auto u = chairs[static_cast<std::size_t>(c)];
      if (u && u->GetUserIndex() == userIndex) {
        if (u->GetUserStatus() == user::UserStatus_Play) return;
        sink->OnUserExitTable(userIndex, c);
        chairs[static_cast<std::size_t>(c)] = nullptr;
        u->SetUserStatus(user::UserStatus_Watch);
        watchers.push_back(u);
        return;
      }
    }
  }
  void WriteBetRecord(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount, double winRate,
                      const std::string& betDesc, const std::string& resultDesc, const std::string& roomName) override {
    bets.push_back({userId, betAmount, winAmount, winRate, betDesc, resultDesc, roomName, 0});
  }
  void WriteBetRecordWithPlayTime(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount, double winRate,
                                  const std::string& betDesc, const std::string& resultDesc,
                                  const std::string& roomName, std::int64_t) override {
    bets.push_back({userId, betAmount, winAmount, winRate, betDesc, resultDesc, roomName, 0});
  }
  void WriteBetRecordWithSetcount(std::int64_t userId, std::int64_t betAmount, std::int64_t winAmount, double winRate,
                                  const std::string& betDesc, const std::string& resultDesc,
                                  const std::string& roomName, int setCount) override {
    bets.push_back({userId, betAmount, winAmount, winRate, betDesc, resultDesc, roomName, setCount});
  }
  fr::MoneyWriteResult WriteUserMoney(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                      int scoreType, const std::string& sourceName) override {
    Money m{userId, amount, tax, status, scoreType, sourceName, true};
    if (failMoney && failMoney(m)) m.ok = false;
    money.push_back(m);
    if (!m.ok) return {};
    auto it = known.find(userId);
    if (it == known.end()) return {.ok = true};
    it->second->SetUserGold(it->second->GetUserGold() + amount);
    return {.ok = true, .balance = it->second->GetUserGold()};
  }
  std::int64_t WriteUserMoneyWithModifyAmount(std::int64_t userId, std::int64_t amount, std::int64_t tax, int status,
                                              int scoreType, const std::string& sourceName) override {
    return WriteUserMoney(userId, amount, tax, status, scoreType, sourceName).ok ? amount : 0;
  }
  void Post(std::function<void()> work) override { posts.push_back(std::move(work)); }
  void PostAfter(std::chrono::milliseconds delay, std::function<void()> work) override {
    delayed.push_back({now + std::max<std::int64_t>(delay.count(), 0), std::move(work)});
  }
  void RunTask(std::function<void()> work) override { work(); }
  std::function<void(std::function<void()>)> ReserveTask() override {
    return [](std::function<void()> work) { work(); };
  }
};

}  // namespace baloot::testsupport
