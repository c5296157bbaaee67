/*
 * Turns the target of an HTTP request into one call on a PrivateRoomService and the result into a
 * JSON body with a status. HandlePrivateRoomRequest splits path from query, decodes the arguments
 * into a map and reads the numbers a route needs; the service is called only when all of them
 * parsed. It keeps nothing between requests. PrivateRoomHttp puts it behind a loopback server
 * whose threads may run it at the same time on the one service object, which must outlive the
 * endpoint.
 */
#include "devplatform/services/privateroom_http.h"

#include <charconv>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "devplatform/http/loopback_http.h"
#include "servers/common/common.h"

namespace baloot::devplatform::services {

namespace {

constexpr int kThreads = 4;

// Returns 0 to 15, or -1 for a character that is no hex digit; decode uses the negative value to
// leave a malformed escape alone.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes query-string escaping: "a%2Bb+c" gives "a+b c", since %2B is 2 * 16 + 11 = 43, the code
// of '+'. A '%' without two hex digits after it is kept as it stands, so "5%" stays "5%".
std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 &&
               hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits at the raw '&' and '=' before decoding, so an escaped %26 or %3D stays part of its value.
// Only the first '=' of a part separates, and the last of repeated names wins: "a=1&a=2" gives a =
// 2.
std::map<std::string, std::string> queryOf(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    auto eq = part.find('=');
    out[decode(part.substr(0, eq))] = eq == std::string_view::npos ? "" : decode(part.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

HttpAnswer error(int status, const std::string& text) {
  nlohmann::ordered_json j;
  j["Error"] = text;
  return {status, common::DumpJson(j)};
}

// The answer of a driving call: 200 when done, 502 with the game server's error.
HttpAnswer done(const std::string& err) {
  nlohmann::ordered_json j;
  j["Error"] = err;
  return {err.empty() ? 200 : 502, common::DumpJson(j)};
}

}  // namespace

HttpAnswer HandlePrivateRoomRequest(PrivateRoomService& rooms, const std::string& target) {
  const auto q = target.find('?');
  const std::string path = target.substr(0, q);
  const auto args = queryOf(q == std::string::npos ? std::string_view() : std::string_view(target).substr(q + 1));
  std::string bad;
  // Notes only the first problem in bad and still returns a number, so a route must test bad
  // before it uses any result. The whole text has to be a decimal number in range: "12x", " 12"
  // and an empty value are bad.
  auto number = [&](const char* name) -> std::int64_t {
    auto it = args.find(name);
    std::int64_t v = 0;
    if (it == args.end()) {
      if (bad.empty()) bad = std::string("missing ") + name;
      return 0;
    }
    const char* b = it->second.data();
    const char* e = b + it->second.size();
    auto [p, ec] = std::from_chars(b, e, v);
    if ((ec != std::errc() || p != e) && bad.empty()) bad = std::string("bad ") + name;
    return v;
  };
  auto text = [&](const char* name) {
    auto it = args.find(name);
    return it == args.end() ? std::string() : it->second;
  };

  if (path == "/privateroom/create") {
    // The numbers are read left to right, so with several missing the answer names the first in
    // this order. server and rule are not checked: when absent they reach CreateRoom as empty
    // text.
    const std::int64_t creator = number("creator"), target = number("target"), users = number("usercount"),
                       playTimeout = number("playtimeout");
    if (!bad.empty()) return error(400, bad);
    std::string err;
    const std::int64_t roomNo = rooms.CreateRoom(text("server"), creator, text("rule"), target, users, playTimeout, &err);
    nlohmann::ordered_json j;
    j["RoomNo"] = roomNo;
    j["Error"] = err;
    return {err.empty() ? 200 : 502, common::DumpJson(j)};
  }
  if (path == "/privateroom/force") {
    const std::int64_t room = number("room"), user = number("user"), chair = number("chair");
    if (!bad.empty()) return error(400, bad);
    return done(rooms.ForceEnter(room, user, chair));
  }
  if (path == "/privateroom/status") {
    const std::int64_t room = number("room"), status = number("status");
    if (!bad.empty()) return error(400, bad);
    return done(rooms.ChangeStatus(room, status));
  }
  if (path == "/privateroom/dismiss") {
    const std::int64_t room = number("room");
    if (!bad.empty()) return error(400, bad);
    return done(rooms.Dismiss(room));
  }
  if (path == "/privateroom/rooms") {
    // Starting from array() makes an empty list come out as [] and not as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& r : rooms.AllRooms()) {
      nlohmann::ordered_json j;
      j["RoomNo"] = r.RoomNo;
      j["Owner"] = r.Owner;
      j["Server"] = r.Server;
      j["TableId"] = r.TableId;
      j["Status"] = r.Status;
      j["Dismissed"] = r.Dismissed;
      nlohmann::ordered_json users = nlohmann::ordered_json::array();
      for (const auto& [chair, u] : r.Users) users.push_back({{"ChairId", chair}, {"UserId", u.UserId}, {"Score", u.Score}});
      j["Users"] = users;
      list.push_back(j);
    }
    return {200, common::DumpJson(list)};
  }
  if (path == "/privateroom/servers") {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const auto& [name, online] : rooms.Servers()) j[name] = online;
    return {200, common::DumpJson(j)};
  }
  return error(404, "not found");
}

struct PrivateRoomHttp::Impl {
  explicit Impl(PrivateRoomService& rooms)
      : server({"private-room endpoint", kThreads, std::nullopt}, [&rooms](HttpRequest in) {
          // Waits for the game server: the endpoint has threads to spare.
          HttpAnswer a = HandlePrivateRoomRequest(rooms, in.target);
          return HttpReply{a.status, std::move(a.body), {}};
        }) {}
  LoopbackHttpServer server;
};

PrivateRoomHttp::PrivateRoomHttp(PrivateRoomService& rooms) : impl_(std::make_unique<Impl>(rooms)) {}

// Defined here because unique_ptr can delete Impl only where it is complete. Stop runs here even
// after an explicit Stop, so the server has to accept a repeated call.
PrivateRoomHttp::~PrivateRoomHttp() { Stop(); }

bool PrivateRoomHttp::Start(int port) { return impl_->server.Start(port); }

void PrivateRoomHttp::Stop() { impl_->server.Stop(); }

int PrivateRoomHttp::port() const { return impl_->server.port(); }

std::string PrivateRoomHttp::address() const { return "http://127.0.0.1:" + std::to_string(port()); }

}  // namespace baloot::devplatform::services
