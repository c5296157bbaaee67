/*
 * Serves the platform's private-room calls and passes them to an IPrivateRoomSink. Run publishes
 * the service name for GetAddr, then starts the service with the handlers from Methods and a check
 * of each connecting peer. A handler checks the peer again, decodes the request, validates it
 * against the current settings and only then calls the sink. Bad callers, malformed payloads and
 * exceptions give an error text, while invalid values give a normal reply with default fields.
 */
#include "servers/micros/privateroom/game/server/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "log/log.h"
#include "servers/micros/privateroom/config/config.h"
#include "servers/micros/privateroom/game/client/records.h"
#include "servers/micros/transport_hook.h"

namespace baloot::micros::privateroom::game::server {

namespace {

using client::Reply;
using client::Request_Create;
using client::Request_ExtraParams;
using client::Request_ForceUserEnter;
using client::Request_StatusChanged;

std::mutex addrMutex;
std::string gAddr;  // guarded by addrMutex; written once by Run

// The host part of "ip:port", "[v6]:port", "tcp@ip:port" or a bare address,
// with an IPv4 address held in IPv6 form written as IPv4.
std::string hostOf(std::string addr) {
  if (addr.rfind("tcp@", 0) == 0) addr.erase(0, 4);
  if (!addr.empty() && addr.front() == '[') {
    auto end = addr.find(']');
    // A bracket that never closes gives an empty host, which peerAllowed refuses.
    addr = end == std::string::npos ? "" : addr.substr(1, end - 1);
  } else if (std::count(addr.begin(), addr.end(), ':') == 1) {
    // Exactly one colon means a port follows; a bare IPv6 address has at least two and stays
    // whole.
    addr.resize(addr.find(':'));
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, addr.c_str(), &v6) == 1 && IN6_IS_ADDR_V4MAPPED(&v6)) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
    return text;
  }
  return addr;
}

bool isLoopback(const std::string& host) {
  in_addr v4{};
  // The whole 127.x.x.x block counts. ntohl puts the first octet on top whatever the machine's
  // byte order, so the shift leaves just that octet.
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

// Compares hosts without ports. The registry is asked last, only for a peer that is neither
// loopback nor in the settings.
bool peerAllowed(const std::string& peer, const config::Settings& settings) {
  std::string host = hostOf(peer);
  // Must come before the lists: a malformed entry there also has an empty host and would match.
  if (host.empty()) return false;
  if (isLoopback(host)) return true;
  for (const auto& p : settings.PrivateRoomPeers) {
    if (hostOf(p) == host) return true;
  }
  for (const auto& a : CurrentTransport().ServiceAddresses("privateroom")) {
    if (hostOf(a) == host) return true;
  }
  return false;
}

// An empty option list accepts no value.
bool oneOf(std::int64_t v, const std::vector<std::int64_t>& options) {
  return std::find(options.begin(), options.end(), v) != options.end();
}

// The reason a request is refused, or the empty text.
std::string checkRoomNo(std::int64_t roomNo) { return roomNo > 0 ? "" : "room number"; }

std::string checkCreate(const Request_Create& r, const config::Settings& s) {
  if (r.Creator <= 0) return "creator";
  if (r.UserCount < 2 || r.UserCount > 4) return "user count";
  // Looked up before the target and play time, whose options belong to the room. The pointer leads
  // into `s`, so it is valid only while those settings live.
  const config::RoomOptions* room = config::FindRoom(s, r.GameRule);
  if (!room) return "rule";
  if (!oneOf(r.Target, room->TargetOptions)) return "target";
  if (!oneOf(r.PlayTimeout, room->PlayTimeOptions)) return "play time";
  return "";
}

std::string checkForceEnter(const Request_ForceUserEnter& r, const config::Settings& s) {
  if (r.UserId <= 0) return "user";
  if (r.ChairId < 0 || r.ChairId >= s.ChairCount) return "chair";
  return checkRoomNo(r.RoomNo);
}

// Builds the handler of one RPC method: `check` names what is invalid, or returns the empty text,
// and `act` calls the sink and fills the reply. The handler keeps a share of the sink, but only
// the pointer of `name`, so pass a string literal.
template <class Req>
common::Handler method(const char* name, std::shared_ptr<IPrivateRoomSink> sink,
                       std::function<std::string(const Req&, const config::Settings&)> check,
                       std::function<void(IPrivateRoomSink&, const Req&, Reply&)> act) {
  return [name, sink, check, act](const std::string& payload, std::string* out, const std::string& peer) -> std::string {
    // One snapshot serves the whole request: a reload in between cannot mix old and new settings,
    // and the shared pointer keeps the room options alive.
    auto settings = config::GetSettings();
    if (!peerAllowed(peer, *settings)) {
      log::Release("PrivateRoomServer.%s refused caller %s", name, log::Escape(peer));
      return "not allowed";
    }
    Req req;
    if (!common::DecodeRecord(payload, req)) {
      log::Release("PrivateRoomServer.%s malformed request from %s", name, log::Escape(peer));
      return "malformed request";
    }
    Reply reply;
    std::string why = check(req, *settings);
    if (!why.empty()) {
      // The caller reads a refusal from the reply, as when the frame could
      // not act: an empty reply is every method's failure (RetCode 0: no
      // room made; no Data).
      log::Release("PrivateRoomServer.%s refused: invalid %s", name, why);
      if (out) *out = common::EncodeRecord(reply);
      return "";
    }
    try {
      act(*sink, req, reply);
    } catch (const std::exception& e) {
      log::Error("PrivateRoomServer.%s failed: %v", name, e.what());
      // The caller gets only this fixed text; the exception's own message stays in the log.
      return "internal error";
    }
    if (out) *out = common::EncodeRecord(reply);
    return "";
  };
}

}  // namespace

std::string ServiceName(const std::string& gameName, const std::string& localIp, std::int64_t port) {
  return gofmt::Sprintf("privateroom_%s_%s_%d", gameName, localIp, port);
}

// The keys are the method names callers use; the same name is passed to `method` for its log
// lines, so change both together.
std::map<std::string, common::Handler> Methods(std::shared_ptr<IPrivateRoomSink> sink) {
  std::map<std::string, common::Handler> m;
  m["CreatePrivateRoom"] = method<Request_Create>(
      "CreatePrivateRoom", sink, checkCreate, [](IPrivateRoomSink& s, const Request_Create& r, Reply& reply) {
        reply.RetCode = s.CreatePrivateRoom(r.Creator, r.GameRule, r.Target, r.UserCount, r.PlayTimeout);
      });
  m["OnRoomStatusChanged"] = method<Request_StatusChanged>(
      "OnRoomStatusChanged", sink,
      [](const Request_StatusChanged& r, const config::Settings&) { return checkRoomNo(r.RoomNo); },
      [](IPrivateRoomSink& s, const Request_StatusChanged& r, Reply&) {
        s.OnRoomStatusChanged(r.RoomNo, r.OldStatus, r.NewStatus);
      });
  m["OnRoomDismissed"] = method<Request_StatusChanged>(
      "OnRoomDismissed", sink,
      [](const Request_StatusChanged& r, const config::Settings&) { return checkRoomNo(r.RoomNo); },
      [](IPrivateRoomSink& s, const Request_StatusChanged& r, Reply&) { s.OnRoomDismissed(r.RoomNo); });
  m["ForceEnterUser"] = method<Request_ForceUserEnter>(
      "ForceEnterUser", sink, checkForceEnter, [](IPrivateRoomSink& s, const Request_ForceUserEnter& r, Reply&) {
        s.ForceEnterUser(r.UserId, r.RoomNo, r.ChairId);
      });
  m["SetExtraParam"] = method<Request_ExtraParams>(
      "SetExtraParam", sink,
      [](const Request_ExtraParams& r, const config::Settings&) { return checkRoomNo(r.RoomNo); },
      [](IPrivateRoomSink& s, const Request_ExtraParams& r, Reply& reply) {
        reply.Data = s.SetExtraParam(r.RoomNo, r.UserId, r.ParamId, r.Data);
      });
  return m;
}

bool Run(const std::string& gameName, std::int64_t port, std::shared_ptr<IPrivateRoomSink> sink) {
  std::string name = ServiceName(gameName, common::GetLocalIp(), port);
  {
    std::lock_guard<std::mutex> lock(addrMutex);
    // Set before the service starts, so a request handled at once already finds the address
    // through GetAddr.
    gAddr = name;
  }
  // The callers are checked at accept too, before a byte of theirs is read.
  auto admit = [](const std::string& peer) { return peerAllowed(peer, *config::GetSettings()); };
  // `admit` fetches the settings at each accept, so a reload also applies to new connections
  // without a restart.
  if (!RunService(name, Methods(std::move(sink)), consulAddr(), admit)) {
    log::Error("private room service [%s] cannot listen; not registered", name);
    // No address: nobody may report a service that does not exist.
    std::lock_guard<std::mutex> lock(addrMutex);
    gAddr.clear();
    return false;
  }
  return true;
}

// Returns a copy made under the lock; empty before Run and after a Run that failed.
std::string GetAddr() {
  std::lock_guard<std::mutex> lock(addrMutex);
  return gAddr;
}

}  // namespace baloot::micros::privateroom::game::server
