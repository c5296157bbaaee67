// A private room's dismissal vote on its table's worker: the request, the
// answers, the time-out and the outcome, and the votes' broadcast.
//
// Only a player who holds a chair at the table votes (a watcher or a user
// seated elsewhere is refused); only occupied chairs count, and the
// time-out, which takes every missing answer of an occupied chair as yes,
// always ends the vote.

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "servers/insecureframe/frame/table.h"
#include "utils/threads.h"

namespace baloot::insecureframe::frame {

bool ThreadsafeTable::onPrivateRoomRequestDismiss(const UserPtr& usr, const std::string&, const std::string&) {
  const std::int32_t userIndex = usr ? usr->GetUserIndex() : -1;
  return RunSync("privateRoomRequestDismiss",
                 [this, userIndex] { return onPrivateRoomRequestDismiss_safe(userIndex); });
}

bool ThreadsafeTable::onPrivateRoomDismissResp(const UserPtr& usr, const std::string&, const std::string& data) {
  const std::int32_t userIndex = usr ? usr->GetUserIndex() : -1;
  return RunSync("privateRoomDismissResp",
                 [this, userIndex, data] { return onPrivateRoomDismissResp_safe(userIndex, data); });
}

bool ThreadsafeTable::isPrivateRoomDismissing() const {
  for (int v : dismissRequest_) {
    if (v != dismiss_none) return true;
  }
  return false;
}

namespace {

// The voter's chair: the one he holds at this table, else his record's
// (always refused: a watcher's or another table's chair is no vote here).
int voterChair(int heldChair, const UserPtr& usr) {
  if (heldChair >= 0) return heldChair;
  return usr ? static_cast<int>(usr->GetUserChairId()) : -1;
}

}  // namespace

bool ThreadsafeTable::onPrivateRoomRequestDismiss_safe(std::int32_t userIndex) {
  assertOnWorker("ThreadsafeTable.onPrivateRoomRequestDismiss_safe");
  if (isPrivateRoomDismissing()) {
    log::Release("ThreadsafeTable.onPrivateRoomRequestDismiss dismissing");
    return false;
  }
  auto usr = gate_->GetUserInfo(userIndex);
  const int held = chairOfLocked(userIndex);
  const int chair = voterChair(held, usr);
  if (!usr || held < 0 || chair >= static_cast<int>(dismissRequest_.size())) {
    log::Release("ThreadsafeTable.onPrivateRoomRequestDismiss user chair invalid %d", chair);
    return false;
  }
  if (tableStatus_ != TableStatus_Playing) {
    if (usr->GetUserId() != owner_) {
      log::Release("ThreadsafeTable.onPrivateRoomRequestDismiss not playing and not owner");
      return false;
    }
    DismissPrivateRoom();
    return true;
  }
  dismissRequest_[static_cast<std::size_t>(chair)] = dismiss_yes;
  broadcastPrivateRoomDismissStatus();
  // A new time-out: an earlier one, still pending, no longer counts.
  const std::uint64_t generation = ++dismissGeneration_;
  dismissTimerRunning_ = true;
  // The time-out always ends the vote: a busy worker delays it, never drops it.
  postAfter("dimissTimeout", env_.dismissWait, [this, generation] { onDimissTimout(generation); });
  return true;
}

bool ThreadsafeTable::onPrivateRoomDismissResp_safe(std::int32_t userIndex, const std::string& data) {
  assertOnWorker("ThreadsafeTable.onPrivateRoomDismissResp_safe");
  if (!isPrivateRoomDismissing()) {
    log::Release("ThreadsafeTable.onPrivateRoomDismissResp not dismissing");
    return false;
  }
  auto usr = gate_->GetUserInfo(userIndex);
  const int held = chairOfLocked(userIndex);
  const int chair = voterChair(held, usr);
  if (!usr || held < 0 || chair >= static_cast<int>(dismissRequest_.size())) {
    log::Release("ThreadsafeTable.onPrivateRoomDismissResp user chair invalid %d", chair);
    return false;
  }
  int& vote = dismissRequest_[static_cast<std::size_t>(chair)];
  if (vote != dismiss_none) {
    log::Release("ThreadsafeTable.onPrivateRoomDismissResp user already responsed");
    return false;
  }
  vote = data == "1" ? dismiss_yes : dismiss_no;
  broadcastPrivateRoomDismissStatus();
  checkPrivateRoomDismiss();
  return true;
}

void ThreadsafeTable::onDimissTimout(std::uint64_t generation) {
  assertOnWorker("ThreadsafeTable.onDimissTimout");
  if (!dismissTimerRunning_ || generation != dismissGeneration_ || !isPrivateRoomDismissing()) return;
  dismissTimerRunning_ = false;
  for (std::size_t c = 0; c < dismissRequest_.size() && c < users_.size(); ++c) {
    if (users_[c] != -1 && dismissRequest_[c] == dismiss_none) dismissRequest_[c] = dismiss_yes;
  }
  checkPrivateRoomDismiss();
  // The time-out ends the vote whatever it found.
  if (isPrivateRoomDismissing()) resetPrivateRoomDismiss();
}

void ThreadsafeTable::checkPrivateRoomDismiss() {
  assertOnWorker("ThreadsafeTable.checkPrivateRoomDismiss");
  bool anyNo = false;
  bool allOccupiedYes = true;
  for (std::size_t c = 0; c < dismissRequest_.size(); ++c) {
    const int v = dismissRequest_[c];
    anyNo = anyNo || v == dismiss_no;
    const bool occupied = c < users_.size() && users_[c] != -1;
    if (occupied && v != dismiss_yes) allOccupiedYes = false;
  }
  if (anyNo) {
    resetPrivateRoomDismiss();
    return;
  }
  if (allOccupiedYes) {
    DismissPrivateRoom();
    resetPrivateRoomDismiss();
  }
}

void ThreadsafeTable::broadcastPrivateRoomDismissStatus() {
  assertOnWorker("ThreadsafeTable.broadcastPrivateRoomDismissStatus");
  nlohmann::json votes = nlohmann::json::array();
  for (int v : dismissRequest_) votes.push_back(v);
  broadcastData("Frame_PrivateRoom_DimiissStatus", votes.dump());
}

void ThreadsafeTable::resetPrivateRoomDismiss() {
  assertOnWorker("ThreadsafeTable.resetPrivateRoomDismiss");
  if (dismissTimerRunning_) {
    ++dismissGeneration_;
    dismissTimerRunning_ = false;
  }
  const int chairs = owner_ != 0 && tableSink_ ? tableSink_->OnGetChairCount() : 0;
  dismissRequest_.assign(static_cast<std::size_t>(chairs > 0 ? chairs : 0), dismiss_none);
}

}  // namespace baloot::insecureframe::frame
