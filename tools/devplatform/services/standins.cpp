/*
 * Answers the platform's RPC calls from maps in memory. Each methods() builds a table from method
 * name to handler; a handler looks up or changes the maps and fills the response, while the
 * setters and getters work on the same maps from the other side. So a value set before a call
 * shows in its answer, and what a call changed can be read back afterwards. Handlers capture this,
 * so a table is usable only while its object lives. StandIns merges the tables by service name and
 * hands them to a transport.
 */
#include "devplatform/services/standins.h"

#include "servers/micros/activityservice/proto/activityservice.h"
#include "servers/micros/audioroom/proto/audioroom.h"
#include "servers/micros/dotservice/proto/dotservice.h"
#include "servers/micros/notification/proto/notification.h"
#include "servers/micros/platformconfig/proto/platformconfig.h"
#include "servers/micros/remotemessage/proto/remotemessage.h"
#include "servers/micros/servicecall.h"
#include "servers/micros/task/proto/task.h"
#include "servers/micros/userlabel/proto/userlabel.h"
#include "servers/micros/waterpool/proto/waterpool.h"

namespace baloot::devplatform::services {

namespace pc = micros::platformconfig::proto;
namespace us = micros::userservices::proto;
namespace cl = micros::cardlibrary::proto;
namespace ld = micros::ladderservice::proto;
namespace wp = micros::waterpool::proto;

namespace {
// Looks up without inserting, so a read creates no entry, and returns a copy that stays valid
// after the caller releases its lock. The caller must hold that lock. The fallback's type comes
// from the map alone, which lets callers write {} or {0, 0}.
template <class M, class K>
auto valueOr(const M& m, const K& k, typename M::mapped_type fallback) {
  auto it = m.find(k);
  return it == m.end() ? fallback : it->second;
}
}  // namespace

// ---- platformconfig

Methods PlatformConfig::methods() {
  Methods m;
  // The two handlers take no lock themselves: Get and Set lock mu_, and one thread must not lock a
  // std::mutex twice.
  m["GetConfig"] = Answer<pc::Request, pc::Response>([this](const pc::Request& r, pc::Response& resp) {
    resp.Data = Get(r.Name).value_or("");
  });
  m["SetConfig"] = Answer<pc::Request, pc::Response>([this](const pc::Request& r, pc::Response&) {
    Set(r.Name, r.Value);
  });
  return m;
}

void PlatformConfig::Set(const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(mu_);
  values_[name] = value;
}

// nullopt tells a name that was never set from one set to an empty text, a difference GetConfig's
// answer does not carry.
std::optional<std::string> PlatformConfig::Get(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

// ---- recorders

std::map<std::string, Methods> Recorders::services() {
  std::map<std::string, Methods> s;
  s["notification"]["AddNotification"] =
      Answer<micros::notification::proto::Request_AddNotification, micros::notification::proto::Response>(
          [this](const auto&, auto& resp) {
            count("notification", "AddNotification");
            resp.RetCode = 1;
          });
  s["task"]["DoTaskAction"] = Answer<micros::task::proto::Request_Action, micros::task::proto::Response>(
      [this](const auto&, auto& resp) {
        // count locks mu_ and releases it again, so it has to run before this handler takes the
        // lock for taskId_; the other way round one thread would lock the same mutex twice.
        count("task", "DoTaskAction");
        std::lock_guard<std::mutex> lock(mu_);
        resp.Success = true;
        resp.TaskId = taskId_;
      });
  s["dotservice"]["AddDot"] = Answer<micros::dotservice::proto::Request_AddDot, micros::dotservice::proto::Response>(
      [this](const auto&, auto&) { count("dotservice", "AddDot"); });
  s["remotemessage"]["SetUserToken"] =
      Answer<micros::remotemessage::proto::Request, micros::remotemessage::proto::Response>(
          [this](const auto& r, auto&) {
            count("remotemessage", "SetUserToken");
            std::lock_guard<std::mutex> lock(mu_);
            // A later token for the same user replaces the earlier one.
            tokens_[r.UserId] = r.Token;
          });
  s["userlabel"]["TriggerEvent"] = Answer<micros::userlabel::proto::Request_TriggerEvent, micros::NoReply>(
      [this](const auto&, auto&) { count("userlabel", "TriggerEvent"); });
  s["audioroom"]["ReportUserBet"] = Answer<micros::audioroom::proto::Request_ReportUserBet, micros::NoReply>(
      [this](const auto&, auto&) { count("audioroom", "ReportUserBet"); });
  s["activityservice"]["TriggerSavingPot"] =
      Answer<micros::activityservice::proto::Request, micros::activityservice::proto::Response>(
          [this](const auto&, auto& resp) {
            count("activityservice", "TriggerSavingPot");
            resp.Success = true;
          });
  return s;
}

void Recorders::count(const std::string& service, const std::string& method) {
  std::lock_guard<std::mutex> lock(mu_);
  // The first request creates the entry at 0 and makes it 1. The key joins both names, as in
  // "task.DoTaskAction", and Count has to build it the same way.
  ++counts_[service + "." + method];
}

int Recorders::Count(const std::string& service, const std::string& method) const {
  std::lock_guard<std::mutex> lock(mu_);
  return valueOr(counts_, service + "." + method, 0);
}

std::optional<std::string> Recorders::Token(std::int64_t userId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = tokens_.find(userId);
  if (it == tokens_.end()) return std::nullopt;
  return it->second;
}

void Recorders::SetTaskId(std::int64_t taskId) {
  std::lock_guard<std::mutex> lock(mu_);
  taskId_ = taskId;
}

// ---- badgeservice

Methods BadgeService::methods() {
  namespace bs = micros::badgeservice::proto;
  Methods m;
  m["GetBadgeWearAndShow"] = Answer<bs::Request, bs::Response>([this](const bs::Request& r, bs::Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    resp.Badges = valueOr(badges_, r.UserId, {});
  });
  m["DoAction"] = Answer<bs::Request, bs::Response>([this](const bs::Request& r, bs::Response&) {
    std::lock_guard<std::mutex> lock(mu_);
    // Counts requests per user whatever action they ask for; the other fields of the request are
    // not looked at.
    ++actions_[r.UserId];
  });
  return m;
}

void BadgeService::SetBadges(std::int64_t userId, std::vector<micros::BadgePosition> badges) {
  std::lock_guard<std::mutex> lock(mu_);
  badges_[userId] = std::move(badges);
}

int BadgeService::Actions(std::int64_t userId) const {
  std::lock_guard<std::mutex> lock(mu_);
  return valueOr(actions_, userId, 0);
}

// ---- userservices

Methods UserServices::methods() {
  Methods m;
  m["GetUserLevel"] = Answer<us::Request, us::Response>([this](const us::Request& r, us::Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    resp.LevelBase = valueOr(levels_, r.UserId, {});
  });
  m["AddExperience"] = Answer<us::Request, us::Response>([this](const us::Request& r, us::Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    // An unknown user starts from a default record. Only Experience changes, and RetCode carries
    // the new total, not a status: with Experience set to 100, an Exp of 25 answers 125.
    auto& level = levels_[r.UserId];
    level.Experience += r.Exp;
    resp.RetCode = level.Experience;
  });
  m["DoRecord"] = Answer<us::Request_record, micros::NoReply>([this](const us::Request_record& r, micros::NoReply&) {
    std::lock_guard<std::mutex> lock(mu_);
    // The key is the pair, so each record id of a user adds up apart: counts 2 and 3 under (7, 40)
    // make Record(7, 40) return 5.
    records_[{r.UserId, r.RecordId}] += r.Count;
  });
  m["IsRobot"] = Answer<us::Request, us::Response>([this](const us::Request& r, us::Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    // Success carries the answer to the question here, so false means "not a robot" and not a
    // failed call.
    resp.Success = robots_.count(r.UserId) > 0;
  });
  m["GetUserInfo"] = Answer<us::Request, us::Response>([this](const us::Request& r, us::Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = infos_.find(r.UserId);
    if (it != infos_.end()) resp.UserInfo = it->second;
  });
  m["GetUserVip"] = Answer<us::Request_vip, us::Reponse_vip>([this](const us::Request_vip& r, us::Reponse_vip& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = vips_.find(r.UserId);
    if (it != vips_.end()) resp.UserVip = it->second;
    // Set even when the user has no VIP record; the caller then gets an untouched UserVip along
    // with success.
    resp.Success = true;
  });
  m["CanKickPrivateRoomUser"] =
      Answer<us::Request_vip, us::Reponse_vip>([this](const us::Request_vip& r, us::Reponse_vip& resp) {
        std::lock_guard<std::mutex> lock(mu_);
        // The order of the pair matters: AllowKick(1, 2) lets 1 kick 2 but not 2 kick 1.
        resp.Success = kicks_.count({r.UserId, r.ToUserId}) > 0;
      });
  return m;
}

// Replaces the whole record, including the experience AddExperience has added so far.
void UserServices::SetLevel(std::int64_t userId, us::LevelBaseInfo level) {
  std::lock_guard<std::mutex> lock(mu_);
  levels_[userId] = level;
}

void UserServices::SetRobot(std::int64_t userId, bool robot) {
  std::lock_guard<std::mutex> lock(mu_);
  if (robot) {
    robots_.insert(userId);
  } else {
    robots_.erase(userId);
  }
}

void UserServices::SetUserInfo(std::int64_t userId, us::UserHotInfo info) {
  std::lock_guard<std::mutex> lock(mu_);
  infos_[userId] = std::move(info);
}

void UserServices::SetVip(std::int64_t userId, us::UserVip vip) {
  std::lock_guard<std::mutex> lock(mu_);
  vips_[userId] = vip;
}

void UserServices::AllowKick(std::int64_t userId, std::int64_t toUserId) {
  std::lock_guard<std::mutex> lock(mu_);
  kicks_.insert({userId, toUserId});
}

// Reads the record that SetLevel and AddExperience share, and gives 0 for a user neither has
// touched.
std::int64_t UserServices::Experience(std::int64_t userId) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = levels_.find(userId);
  return it == levels_.end() ? 0 : it->second.Experience;
}

std::int64_t UserServices::Record(std::int64_t userId, std::int64_t recordId) const {
  std::lock_guard<std::mutex> lock(mu_);
  return valueOr(records_, std::make_pair(userId, recordId), 0);
}

// ---- cardlibrary

Methods CardLibrary::methods() {
  Methods m;
  // The request is ignored: every user and every call gets the same deck until SetDeck or
  // ClearDeck changes it. Since deck_ is optional, a deck set to an empty list still answers
  // Success true.
  m["GetControlCards"] = Answer<cl::Request, cl::Response>([this](const cl::Request&, cl::Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    resp.Success = deck_.has_value();
    if (deck_) resp.ControlCards = *deck_;
  });
  m["GetUserControlCards"] = Answer<cl::Request, cl::Response>([this](const cl::Request& r, cl::Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = libraries_.find(r.UserId);
    // Having an entry decides Success, so a library set to an empty list counts as present.
    resp.Success = it != libraries_.end();
    if (resp.Success) resp.Library = it->second;
  });
  // Methods are found by exact name, so the key has to be spelled just as callers send it. The
  // weight travels in RetCode, 0 when none is set.
  m["GetUserCardLibraryrWeightValue"] =
      Answer<cl::Request, cl::Response>([this](const cl::Request& r, cl::Response& resp) {
        std::lock_guard<std::mutex> lock(mu_);
        resp.RetCode = valueOr(weights_, r.UserId, 0);
      });
  return m;
}

void CardLibrary::SetDeck(std::vector<std::int64_t> deck) {
  std::lock_guard<std::mutex> lock(mu_);
  deck_ = std::move(deck);
}

void CardLibrary::ClearDeck() {
  std::lock_guard<std::mutex> lock(mu_);
  deck_.reset();
}

void CardLibrary::SetLibrary(std::int64_t userId, std::vector<cl::BalootCardLibrary> library) {
  std::lock_guard<std::mutex> lock(mu_);
  libraries_[userId] = std::move(library);
}

void CardLibrary::SetWeight(std::int64_t userId, std::int64_t weight) {
  std::lock_guard<std::mutex> lock(mu_);
  weights_[userId] = weight;
}

// ---- ladderservice

Methods LadderService::methods() {
  Methods m;
  m["GetUserLadderInfo"] = Answer<ld::Request, ld::Response>([this](const ld::Request& r, ld::Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = ladders_.find(r.UserId);
    // An unknown user leaves UL untouched and still gets Success true.
    if (it != ladders_.end()) resp.UL = it->second;
    resp.Success = true;
  });
  m["GetUserConsecutiveWinCount"] =
      Answer<ld::Request, ld::Response>([this](const ld::Request& r, ld::Response& resp) {
        std::lock_guard<std::mutex> lock(mu_);
        resp.Value = valueOr(wins_, r.UserId, 0);
        resp.Success = true;
      });
  m["RegisterLadderRoom"] = Answer<ld::Request, micros::NoReply>([this](const ld::Request& r, micros::NoReply&) {
    std::lock_guard<std::mutex> lock(mu_);
    // Registering a room name again replaces the earlier entry, so Rooms holds one per name.
    rooms_[r.Room.RoomName] = r.Room;
  });
  m["AddUserLadderScore"] = Answer<ld::Request, ld::Response>([this](const ld::Request& r, ld::Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    // The addition runs first and its result, the new total, goes to Value: scores of 40 and then
    // -15 answer 40 and then 25. The total is kept apart from ladders_, so GetUserLadderInfo does
    // not show it.
    resp.Value = scores_[r.UserId] += r.Score;
    resp.Success = true;
  });
  return m;
}

void LadderService::SetLadder(std::int64_t userId, ld::UserLadderInfo info) {
  std::lock_guard<std::mutex> lock(mu_);
  ladders_[userId] = std::move(info);
}

void LadderService::SetConsecutiveWins(std::int64_t userId, std::int64_t wins) {
  std::lock_guard<std::mutex> lock(mu_);
  wins_[userId] = wins;
}

std::int64_t LadderService::Score(std::int64_t userId) const {
  std::lock_guard<std::mutex> lock(mu_);
  return valueOr(scores_, userId, 0);
}

std::map<std::string, ld::GameRoomInfo> LadderService::Rooms() const {
  std::lock_guard<std::mutex> lock(mu_);
  // A copy made under the lock, so the caller can walk it while rooms are still being registered.
  return rooms_;
}

// ---- waterpool

Methods WaterPool::methods() {
  Methods m;
  m["GetInventoryType"] = Answer<wp::Inventory_req, wp::Inventory_resp>(
      [this](const wp::Inventory_req& r, wp::Inventory_resp& resp) {
        std::lock_guard<std::mutex> lock(mu_);
        resp.InventoryType = valueOr(inventoryTypes_, r.RoomName, 0);
      });
  m["ReduceInventoryValue"] = Answer<wp::Inventory_req, micros::NoReply>(
      [this](const wp::Inventory_req& r, micros::NoReply&) {
        std::lock_guard<std::mutex> lock(mu_);
        // Sums the amounts asked for; no stock is kept here, so nothing limits them and Reduced
        // returns the plain sum.
        reduced_[r.RoomName] += r.ReduceValue;
      });
  m["GetUserPoolType"] = Answer<wp::IndividualWaterPool_req, wp::IndividualWaterPool_resp>(
      [this](const wp::IndividualWaterPool_req& r, wp::IndividualWaterPool_resp& resp) {
        std::lock_guard<std::mutex> lock(mu_);
        // Type and prob are set together while the value lives in its own map, so a user with only
        // a value answers 0 and 0 beside that value.
        auto [type, prob] = valueOr(poolTypes_, r.UserId, {0, 0});
        resp.PoolType = type;
        resp.PoolProb = prob;
        resp.PoolValue = valueOr(poolValues_, r.UserId, 0);
      });
  m["UpdataUserWaterPool"] = Answer<wp::IndividualWaterPool_req, micros::NoReply>(
      [this](const wp::IndividualWaterPool_req& r, micros::NoReply&) {
        std::lock_guard<std::mutex> lock(mu_);
        // Adds to what SetPoolValue or earlier calls left, with no floor: from 100, an Amount of
        // -30 gives 70. An unknown user starts at 0.
        poolValues_[r.UserId] += r.Amount;
      });
  m["GetUserWaterPool"] = Answer<wp::IndividualWaterPool_req, wp::IndividualWaterPool_resp>(
      [this](const wp::IndividualWaterPool_req& r, wp::IndividualWaterPool_resp& resp) {
        std::lock_guard<std::mutex> lock(mu_);
        resp.PoolValue = valueOr(poolValues_, r.UserId, 0);
      });
  return m;
}

void WaterPool::SetInventoryType(const std::string& roomName, std::int64_t type) {
  std::lock_guard<std::mutex> lock(mu_);
  inventoryTypes_[roomName] = type;
}

std::int64_t WaterPool::Reduced(const std::string& roomName) const {
  std::lock_guard<std::mutex> lock(mu_);
  return valueOr(reduced_, roomName, 0);
}

void WaterPool::SetPoolType(std::int64_t userId, std::int64_t type, std::int64_t prob) {
  std::lock_guard<std::mutex> lock(mu_);
  poolTypes_[userId] = {type, prob};
}

void WaterPool::SetPoolValue(std::int64_t userId, std::int64_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  poolValues_[userId] = value;
}

std::int64_t WaterPool::PoolValue(std::int64_t userId) const {
  std::lock_guard<std::mutex> lock(mu_);
  return valueOr(poolValues_, userId, 0);
}

// ---- all of them

std::map<std::string, Methods> StandIns::Services() {
  // Starts with the seven recorder services and adds eight more, fifteen in all. Assigning by name
  // would replace an entry already there, so the names must stay distinct.
  std::map<std::string, Methods> s = recorders.services();
  s["platformconfig"] = platformconfig.methods();
  s["badgeservice"] = badgeservice.methods();
  s["userservices"] = userservices.methods();
  s["cardlibrary"] = cardlibrary.methods();
  s["ladderservice"] = ladderservice.methods();
  s["waterpool"] = waterpool.methods();
  s["privateroom"] = privateroom.methods();
  s["Server"] = core.methods();
  return s;
}

void StandIns::ServeAll(InProcessTransport& t) {
  // Services() builds new tables on each call, so they can be moved from, while their handlers
  // still work on this object's state. Serving again therefore keeps what was set.
  for (auto& [name, methods] : Services()) t.Serve(name, std::move(methods));
}

}  // namespace baloot::devplatform::services
