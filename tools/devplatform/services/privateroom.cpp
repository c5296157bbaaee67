#include "devplatform/services/privateroom.h"

#include "servers/micros/privateroom/game/client/records.h"

namespace baloot::devplatform::services {

namespace {
using micros::privateroom::proto::Request;
using micros::privateroom::proto::Response;
}  // namespace

Methods PrivateRoomService::methods() {
  Methods m;
  // Runs `f` on the request's room under the lock; a room unknown answers as `f` left resp.
  auto onRoom = [this](auto f) {
    return Answer<Request, Response>([this, f](const Request& r, Response& resp) {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = rooms_.find(r.RoomNo);
      if (it != rooms_.end()) f(it->second, r, resp);
    });
  };
  m["CreatePrivateRoomByGameServer"] = Answer<Request, Response>([this](const Request& r, Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!refuseCreate_.empty()) {
      resp.ErrorMsg = refuseCreate_;
      return;
    }
    Room room;
    room.RoomNo = nextRoomNo_++;
    room.Owner = r.UserId;
    room.GameId = r.GameId;
    room.GameName = r.GameName;
    room.Addr = r.Addr;
    room.TableId = r.TableId;
    rooms_[room.RoomNo] = room;
    resp.RoomNo = room.RoomNo;
  });
  m["SetRoomStatus"] = onRoom([](Room& room, const Request& r, Response&) { room.Status = r.Status; });
  m["GetRoomStatus"] = onRoom([](Room& room, const Request&, Response& resp) { resp.Status = room.Status; });
  m["RegisterGameRule"] = Answer<Request, Response>([this](const Request& r, Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    rules_[r.RuleName] = Rule{r.Addr, r.GameId, r.GameName, r.RuleDesc, r.RuleData};
    resp.Success = true;
  });
  m["UpdateServerOnline"] = Answer<Request, Response>([this](const Request& r, Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    online_[r.Addr] = r.Online;
    resp.Success = true;
  });
  m["ClosePrivateRoom"] = Answer<Request, Response>([this](const Request& r, Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    resp.Success = rooms_.erase(r.RoomNo) > 0;
  });
  m["DismissPrivatRoom"] = onRoom([](Room& room, const Request&, Response& resp) {
    room.Dismissed = true;
    room.Status = 3;
    resp.Success = true;
  });
  m["UserSit"] = onRoom([](Room& room, const Request& r, Response& resp) {
    auto it = room.Users.find(r.ChairId);
    if (it != room.Users.end() && it->second.UserId != r.UserId) return;
    for (auto u = room.Users.begin(); u != room.Users.end();) {
      u = u->second.UserId == r.UserId ? room.Users.erase(u) : std::next(u);
    }
    micros::privateroom::proto::RoomUser user;
    user.UserId = r.UserId;
    user.ChairId = r.ChairId;
    room.Users[r.ChairId] = user;
    resp.RetCode = 1;
  });
  m["UserChangeChair"] = onRoom([](Room& room, const Request& r, Response& resp) {
    if (room.Users.count(r.ChairId)) return;
    for (auto& [chair, u] : room.Users) {
      if (u.UserId != r.UserId) continue;
      auto moved = u;
      moved.ChairId = r.ChairId;
      room.Users.erase(chair);
      room.Users[r.ChairId] = moved;
      resp.Success = true;
      return;
    }
  });
  m["UserLeave"] = onRoom([](Room& room, const Request& r, Response& resp) {
    for (auto& [chair, u] : room.Users) {
      if (u.UserId != r.UserId) continue;
      room.Users.erase(chair);
      resp.Success = true;
      return;
    }
  });
  m["UpdateUserGameScore"] = onRoom([](Room& room, const Request& r, Response&) {
    for (auto& [chair, u] : room.Users) {
      if (u.UserId == r.UserId) u.Score += r.Score;
    }
  });
  m["SetWinners"] = onRoom([](Room& room, const Request& r, Response& resp) {
    room.Winners = r.Winners;
    resp.Success = true;
  });
  m["GetUserRoomInfo"] = onRoom([](Room& room, const Request& r, Response& resp) {
    for (auto& [chair, u] : room.Users) {
      if (u.UserId == r.UserId) resp.User = u;
    }
  });
  m["GetRoomType"] = onRoom([](Room& room, const Request&, Response& resp) { resp.Data = room.RoomType; });
  m["GetUserFeeAndPrize"] = onRoom([](Room& room, const Request&, Response& resp) {
    resp.Fee = room.Fee;
    resp.Prize = room.Prize;
  });
  return m;
}

std::optional<PrivateRoomService::Room> PrivateRoomService::GetRoom(std::int64_t roomNo) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rooms_.find(roomNo);
  if (it == rooms_.end()) return std::nullopt;
  return it->second;
}

void PrivateRoomService::SetFeeAndPrize(std::int64_t roomNo, std::int64_t fee, std::int64_t prize) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rooms_.find(roomNo);
  if (it == rooms_.end()) return;
  it->second.Fee = fee;
  it->second.Prize = prize;
}

void PrivateRoomService::SetRoomType(std::int64_t roomNo, const std::string& type) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rooms_.find(roomNo);
  if (it != rooms_.end()) it->second.RoomType = type;
}

void PrivateRoomService::RefuseCreate(const std::string& errorMsg) {
  std::lock_guard<std::mutex> lock(mu_);
  refuseCreate_ = errorMsg;
}

std::map<std::string, PrivateRoomService::Rule> PrivateRoomService::Rules() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rules_;
}

std::optional<std::int64_t> PrivateRoomService::Online(const std::string& addr) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = online_.find(addr);
  if (it == online_.end()) return std::nullopt;
  return it->second;
}

std::int64_t PrivateRoomService::AskCreate(const InProcessTransport& t, const std::string& addr,
                                           std::int64_t creator, const std::string& rule, std::int64_t target,
                                           std::int64_t userCount, std::int64_t playTimeout, std::string* error) {
  micros::privateroom::game::client::Request_Create req;
  req.Creator = creator;
  req.GameRule = rule;
  req.Target = target;
  req.UserCount = userCount;
  req.PlayTimeout = playTimeout;
  std::string reply;
  std::string err = t.CallStarted(addr, "CreatePrivateRoom", micros::common::EncodeRecord(req), &reply);
  micros::privateroom::game::client::Reply answer;
  if (err.empty() && !micros::common::DecodeRecord(reply, answer)) err = "msgpack: cannot decode reply";
  if (error) *error = err;
  return err.empty() ? answer.RetCode : 0;
}

}  // namespace baloot::devplatform::services
