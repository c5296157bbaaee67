/*
 * Keeps private rooms in memory and talks with game servers in both directions. Game servers reach
 * it through the handlers that methods() builds, which read and change the room, rule and online
 * tables under one mutex. The driving calls go the other way through a GameServerCaller, over the
 * network or in-process. That mutex is not recursive and a game server may call back while it is
 * being called, so the code copies what it needs under the lock, releases it and then calls. A
 * room can be driven only once its Server is known, which CreateRoom records.
 */
#include "devplatform/services/privateroom.h"

#include "servers/micros/common/client.h"
#include "servers/micros/common/discovery.h"
#include "servers/micros/privateroom/game/client/records.h"

namespace baloot::devplatform::services {

namespace {
using micros::privateroom::proto::Request;
using micros::privateroom::proto::Response;
namespace game = micros::privateroom::game::client;

// Builds a discovery and a client for each call and keeps nothing between calls but the registry
// address, so concurrent calls share no changing state.
class NetCaller : public GameServerCaller {
 public:
  explicit NetCaller(std::string consulAddr) : consulAddr_(std::move(consulAddr)) {}
  std::string Call(const std::string& server, const std::string& method, const std::string& payload,
                   std::string* reply) override {
    // Asked afresh per call: a game server that restarted has a new port.
    auto d = std::make_shared<micros::common::Discovery>(server, consulAddr_);
    std::string err;
    // A failed lookup and an empty server list end in the same error; the text after the colon is
    // empty when the lookup worked but listed nobody.
    if (!d->Open(err) || d->Servers().empty()) return "no registered server " + server + ": " + err;
    // The first listed server is used; there is no balancing and no retry on another one.
    auto client = std::make_shared<micros::common::XClientImpl>(server, nullptr, d->Servers().front());
    d->Stop();
    err = client->Call(method, payload, reply);
    client->Close();
    return err;
  }

 private:
  const std::string consulAddr_;
};

// Keeps a reference to the transport and passes calls straight on, so no registry or socket is
// involved at this level.
class LocalCaller : public GameServerCaller {
 public:
  explicit LocalCaller(const InProcessTransport& t) : t_(t) {}
  std::string Call(const std::string& server, const std::string& method, const std::string& payload,
                   std::string* reply) override {
    return t_.CallStarted(server, method, payload, reply);
  }

 private:
  const InProcessTransport& t_;
};

}  // namespace

std::shared_ptr<GameServerCaller> NetworkCaller(std::string consulAddr) {
  return std::make_shared<NetCaller>(std::move(consulAddr));
}

std::shared_ptr<GameServerCaller> InProcessCaller(const InProcessTransport& t) {
  return std::make_shared<LocalCaller>(t);
}

// The threads are taken out under the lock but joined without it: a notice still in progress may
// make its game server call back into a handler that needs mu_, and joining under the lock would
// then deadlock.
PrivateRoomService::~PrivateRoomService() {
  std::vector<std::thread> notices;
  {
    std::lock_guard<std::mutex> lock(mu_);
    notices.swap(notices_);
  }
  for (auto& t : notices) t.join();
}

// The handlers capture this, so the service must outlive whatever serves the table. Handlers that
// need a room go through onRoom, which holds mu_ while they run; they must therefore not call
// members that lock it again.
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
    // Checked before a number is drawn, so refused creations leave no gap: the next accepted room
    // still gets the next number.
    if (!refuseCreate_.empty()) {
      resp.ErrorMsg = refuseCreate_;
      return;
    }
    // Server stays empty here, since the request does not say which service name the room belongs
    // to in that sense. CreateRoom fills it in afterwards; until then ForceEnter, ChangeStatus and
    // Dismiss report that the room has no known server.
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
    // Registering a name again replaces the earlier rule as a whole.
    rules_[r.RuleName] = Rule{r.Addr, r.GameId, r.GameName, r.RuleDesc, r.RuleData};
    resp.Success = true;
  });
  m["UpdateServerOnline"] = Answer<Request, Response>([this](const Request& r, Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    online_[r.Addr] = r.Online;
    // Remembered as the default for a CreateRoom call that names no server.
    lastServer_ = r.Addr;
    resp.Success = true;
  });
  m["ClosePrivateRoom"] = Answer<Request, Response>([this](const Request& r, Response& resp) {
    std::lock_guard<std::mutex> lock(mu_);
    // erase returns the number of rooms removed, so closing an unknown or already closed room
    // answers false.
    resp.Success = rooms_.erase(r.RoomNo) > 0;
  });
  // The room is marked but stays in the table, so it can still be read until ClosePrivateRoom
  // removes it. The inner block ends the lock before notifyDismissed, which takes mu_ itself.
  m["DismissPrivatRoom"] = Answer<Request, Response>([this](const Request& r, Response& resp) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = rooms_.find(r.RoomNo);
      if (it == rooms_.end()) return;
      it->second.Dismissed = true;
      it->second.Status = 3;
      resp.Success = true;
    }
    notifyDismissed(r.RoomNo);
  });
  m["UserSit"] = onRoom([](Room& room, const Request& r, Response& resp) {
    auto it = room.Users.find(r.ChairId);
    // A chair held by someone else is refused before anything is changed, so the user keeps the
    // seat they had.
    if (it != room.Users.end() && it->second.UserId != r.UserId) return;
    // Frees any other chair of this user, so that a user holds at most one. If user 7 sits at
    // chair 1 and asks for chair 2, chair 1 is erased, chair 2 is filled and RetCode becomes 1.
    for (auto u = room.Users.begin(); u != room.Users.end();) {
      u = u->second.UserId == r.UserId ? room.Users.erase(u) : std::next(u);
    }
    // The seat is a new record, so a score from an earlier seat is not carried over;
    // UserChangeChair, by contrast, moves the whole record.
    micros::privateroom::proto::RoomUser user;
    user.UserId = r.UserId;
    user.ChairId = r.ChairId;
    room.Users[r.ChairId] = user;
    resp.RetCode = 1;
  });
  m["UserChangeChair"] = onRoom([](Room& room, const Request& r, Response& resp) {
    // Any occupant blocks the move, even the user themselves, so changing to one's own chair does
    // not answer success.
    if (room.Users.count(r.ChairId)) return;
    for (auto& [chair, u] : room.Users) {
      if (u.UserId != r.UserId) continue;
      // Copied before the erase, which destroys the entry that u refers to. The return below is
      // needed too, because the loop's iterator is no longer valid after the erase.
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
      // Erasing inside the loop is sound only because the handler returns before the loop
      // advances.
      room.Users.erase(chair);
      resp.Success = true;
      return;
    }
  });
  m["UpdateUserGameScore"] = onRoom([](Room& room, const Request& r, Response&) {
    for (auto& [chair, u] : room.Users) {
      // Scores add up: reports of 10 and then 5 leave 15. A user who is not seated is ignored.
      if (u.UserId == r.UserId) u.Score += r.Score;
    }
  });
  m["SetWinners"] = onRoom([](Room& room, const Request& r, Response& resp) {
    room.Winners = r.Winners;
    resp.Success = true;
  });
  m["GetUserRoomInfo"] = onRoom([](Room& room, const Request& r, Response& resp) {
    for (auto& [chair, u] : room.Users) {
      // For a user without a seat, resp.User stays as it was, which is the only sign that nobody
      // was found.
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

// May be swapped while calls are running: those hold their own shared_ptr and finish with the
// caller they began with.
void PrivateRoomService::SetCaller(std::shared_ptr<GameServerCaller> caller) {
  std::lock_guard<std::mutex> lock(mu_);
  caller_ = std::move(caller);
}

std::string PrivateRoomService::call(const std::string& server, const std::string& method,
                                     const std::string& payload, std::string* reply) const {
  std::shared_ptr<GameServerCaller> caller;
  {
    std::lock_guard<std::mutex> lock(mu_);
    caller = caller_;
  }
  if (!caller) return "no way to reach game servers";
  // Never under the lock: the game server calls this stand-in meanwhile.
  return caller->Call(server, method, payload, reply);
}

// Gathers what a driving call needs in one locked step and hands it out as copies, so they remain
// usable after the lock is gone. Unknown room, unknown server and absent caller give different
// texts; the outputs are meant for use only when the result is empty.
std::string PrivateRoomService::target(std::int64_t roomNo, std::string& server,
                                       std::shared_ptr<GameServerCaller>& caller) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = rooms_.find(roomNo);
  if (it == rooms_.end()) return "no room " + std::to_string(roomNo);
  if (it->second.Server.empty()) return "room " + std::to_string(roomNo) + " has no known server";
  server = it->second.Server;
  caller = caller_;
  return caller ? "" : "no way to reach game servers";
}

// Each step runs only while err is empty, so the first failure is what the caller sees. The game
// server is expected to register the room through CreatePrivateRoomByGameServer before it answers,
// and its RetCode is then that room's number.
std::int64_t PrivateRoomService::CreateRoom(const std::string& server, std::int64_t creator, const std::string& rule,
                                            std::int64_t target, std::int64_t userCount, std::int64_t playTimeout,
                                            std::string* error) {
  game::Request_Create req;
  req.Creator = creator;
  req.GameRule = rule;
  req.Target = target;
  req.UserCount = userCount;
  req.PlayTimeout = playTimeout;
  std::string to = server;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (to.empty()) to = lastServer_;
    // A registered name is replaced by its RuleData; anything else goes out unchanged as a rule
    // text.
    if (auto it = rules_.find(rule); it != rules_.end()) req.GameRule = it->second.RuleData;
  }
  std::string err = to.empty() ? "no game server reported online" : "";
  std::string reply;
  if (err.empty()) err = call(to, "CreatePrivateRoom", micros::common::EncodeRecord(req), &reply);
  game::Reply answer;
  if (err.empty() && !micros::common::DecodeRecord(reply, answer)) err = "msgpack: cannot decode reply";
  if (err.empty() && answer.RetCode > 0) {
    std::lock_guard<std::mutex> lock(mu_);
    // Links the room to the service that made it: an answer of 100001 sets Server on room 100001.
    // A number not in the table is still returned, but no room is linked.
    if (auto it = rooms_.find(answer.RetCode); it != rooms_.end()) it->second.Server = to;
  }
  if (error) *error = err;
  // A failed call returns 0, while a refusal passes on the server's own RetCode with an empty
  // error, so the two are told apart by the error text.
  return err.empty() ? answer.RetCode : 0;
}

std::string PrivateRoomService::ForceEnter(std::int64_t roomNo, std::int64_t userId, std::int64_t chairId) {
  std::string server;
  std::shared_ptr<GameServerCaller> caller;
  if (auto err = target(roomNo, server, caller); !err.empty()) return err;
  // The record takes the user first and then the room, unlike this method's parameters. The null
  // reply means that only the call's error is looked at, not what the server answered. The seat is
  // not recorded here.
  return caller->Call(server, "ForceEnterUser",
                      micros::common::EncodeRecord(game::Request_ForceUserEnter{userId, roomNo, chairId}), nullptr);
}

std::string PrivateRoomService::ChangeStatus(std::int64_t roomNo, std::int64_t status) {
  return tell(roomNo, "OnRoomStatusChanged", [status](Room& room) { room.Status = status; });
}

// The status changes along with the flag, so the notice carries the step: a room with status 1 is
// announced as going from 1 to 3.
std::string PrivateRoomService::Dismiss(std::int64_t roomNo) {
  return tell(roomNo, "OnRoomDismissed", [](Room& room) {
    room.Dismissed = true;
    room.Status = 3;
  });
}

// The shared path of ChangeStatus and Dismiss. A room that cannot be reached is left unchanged,
// because target() is asked first; once the change is made, it stays even if the call then fails.
std::string PrivateRoomService::tell(std::int64_t roomNo, const std::string& method,
                                     const std::function<void(Room&)>& change) {
  std::string server;
  std::shared_ptr<GameServerCaller> caller;
  if (auto err = target(roomNo, server, caller); !err.empty()) return err;
  game::Request_StatusChanged notice{roomNo, 0, 0};
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Looked up again because the lock was released after target(), and the room may have been
    // closed in between.
    auto it = rooms_.find(roomNo);
    if (it == rooms_.end()) return "no room " + std::to_string(roomNo);
    // Has to be read before change runs. change is called under mu_, so it may touch the room but
    // must not call members that lock.
    notice.OldStatus = it->second.Status;
    change(it->second);
    notice.NewStatus = it->second.Status;
  }
  return caller->Call(server, method, micros::common::EncodeRecord(notice), nullptr);
}

void PrivateRoomService::notifyDismissed(std::int64_t roomNo) {
  std::string server;
  std::shared_ptr<GameServerCaller> caller;
  // The dismissal is already recorded, so a room without a known server or caller simply gets no
  // notice.
  if (!target(roomNo, server, caller).empty()) return;
  // Not inside the game server's call: it waits for this answer first.
  std::lock_guard<std::mutex> lock(mu_);
  // The lambda owns copies and does not use this. The thread is kept rather than detached so that
  // the destructor can wait for it, and the call's error is dropped since nobody is left to
  // receive it.
  notices_.emplace_back([caller, server, roomNo] {
    caller->Call(server, "OnRoomDismissed",
                 micros::common::EncodeRecord(game::Request_StatusChanged{roomNo, 2, 3}), nullptr);
  });
}

std::vector<PrivateRoomService::Room> PrivateRoomService::AllRooms() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Room> out;
  // The copies are a snapshot in rising order of room number, and later changes do not show in
  // them.
  for (const auto& [no, room] : rooms_) out.push_back(room);
  return out;
}

std::map<std::string, std::int64_t> PrivateRoomService::Servers() const {
  std::lock_guard<std::mutex> lock(mu_);
  return online_;
}

// Returns a copy, so the caller can read it without the lock; a closed room gives nullopt, a
// dismissed one is still found.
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

// Stays in force for all creations until it is set again, not just for one.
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
  // Tells a server that never reported from one that reported a count of 0.
  if (it == online_.end()) return std::nullopt;
  return it->second;
}

// Needs no service object and touches no table: the rule goes out exactly as given, without the
// name lookup of CreateRoom, and the new room is not linked to its server.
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
