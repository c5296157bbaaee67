/*
 * Turns each core service command into a JSON record, sends it by RPC and decodes the answers that
 * have a structure of their own. The command functions build their record, usually on
 * `requestBase`, and pass it through `command` to `DoRequest`, which wraps it in the envelope and
 * waits for the reply. Answers come back as text in `Data`, which `parseObject` and `readField`
 * take apart. Those two report through a shared error string, so a caller can read several fields
 * and check once at the end.
 */
#include "servers/coreservice/client/client.h"

#include <nlohmann/json.hpp>

#include "log/log.h"
#include "servers/micros/common/rpc.h"
#include "servers/micros/transport_hook.h"
#include "utils/blocking.h"

namespace baloot::coreservice::client {

namespace {

using json = nlohmann::ordered_json;

const char* const kService = "Server";

// Invalid UTF-8, possible in nicknames and memos, is replaced here; the default error handler
// would throw.
std::string text(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Request_base: every command record but the broadcast opens with these.
json requestBase(std::int64_t userId, const std::string& ipAddress = "") {
  // ordered_json keeps insertion order, so these two keys stay ahead of the fields a command adds.
  json j;
  j["UserId"] = userId;
  j["IpAddress"] = ipAddress;
  return j;
}

Response command(const char* name, const json& record) { return DoRequest(name, text(record)); }

// Reads `key` of object `j` into `out` when present; a value of another type
// is an error, and the other fields are still read (as the core service's
// own decoder does).
template <class T>
void readField(const json& j, const char* key, T& out, std::string& err) {
  // A missing key or a null is no error: `out` keeps the value the caller gave it.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  bool fits;
  // bool is tested first because it also counts as an integral type and would otherwise demand a
  // number.
  if constexpr (std::is_same_v<T, bool>) {
    fits = it->is_boolean();
  } else if constexpr (std::is_integral_v<T>) {
    // Judged by how the number is written: 5 fits, 5.0 is a float and does not.
    fits = it->is_number_integer();
  } else {
    fits = it->is_string();
  }
  if (!fits) {
    // Only the first error is kept; later fields can still be filled, so a caller that needs a
    // whole record must check `err`.
    if (err.empty()) err = std::string("cannot read ") + it->type_name() + " into field " + key;
    return;
  }
  out = it->get<T>();
}

// The JSON object of an answer; an error text when there is none.
std::optional<json> parseObject(const std::string& data, std::string& err) {
  // With exceptions off, bad text gives a discarded value. Empty text lands here too, which is
  // what the zero Response of a failed call carries in `Data`.
  json j = json::parse(data, nullptr, false);
  if (j.is_discarded()) {
    err = data.empty() ? "unexpected end of JSON input" : "invalid JSON";
    return std::nullopt;
  }
  // A bare null counts as an object without keys, so every field keeps its default and no error is
  // set.
  if (j.is_null()) return json::object();
  if (!j.is_object()) {
    err = std::string("cannot read ") + j.type_name() + " into a record";
    return std::nullopt;
  }
  return j;
}

}  // namespace

Response DoRequest(const std::string& msg, const std::string& data) {
  utils::AssertMayBlock("core service call");
  Request req;
  req.Msg = msg;
  req.Data = data;
  Reply reply;
  // The lookup may yield no client; that becomes an error text below and takes the same path as a
  // failed call.
  auto client = micros::ClientPool()->GetClient(kService, micros::consulAddr());
  // The command name serves twice, as the RPC method and as `Msg` inside the envelope.
  std::string err = client ? micros::common::CallRecord(*client, msg, req, &reply) : "rpc: no client for Server";
  if (!err.empty()) {
    // The data may hold a player's own text (a nickname).
    log::Release("msg=%s data=%s call failed: %v", msg, log::Escape(data), err);
    // Callers see RetCode 0 and empty `Data`, so RetCode alone does not tell a failed call from an
    // answer of 0.
    return Response{};
  }
  return reply.Resp;
}

Response AgentBind(std::int64_t userId, std::int64_t higherUserId, const std::string& ipAddress) {
  json j = requestBase(userId, ipAddress);
  j["HigherUserId"] = higherUserId;
  return command("AgentBind", j);
}

Response SendGameWinBroadcast(std::int64_t userId, const std::string& userName, std::int64_t score,
                              std::int64_t gameId, const std::string& gameName) {
  // Starts from an empty record instead of `requestBase`: the key here is "UserID", not "UserId",
  // and no address is sent.
  json j;
  j["UserID"] = userId;
  j["GameID"] = gameId;
  j["Msg"] = "";
  j["Priority"] = 0;
  j["Ext"] = "";
  j["Score"] = score;
  j["GameName"] = gameName;
  j["NickName"] = userName;
  return command("SendGameWinBroadcast", j);
}

Response TriggerCouponTask(std::int64_t userId, std::int64_t gameId, std::int64_t baseScore, std::int64_t isDouble,
                           std::int64_t players) {
  log::Debug("TriggerCouponTask userId=%d gameId=%d baseScore=%d isDouble=%d players=%d", userId, gameId, baseScore,
             isDouble, players);
  json j = requestBase(userId);
  j["GameId"] = gameId;
  j["BaseScore"] = baseScore;
  j["IsDouble"] = isDouble;
  j["Players"] = players;
  return command("TriggerCouponTask", j);
}

Response FriendSetUserStatus(std::int64_t userId, std::int64_t isOnline, const std::string& serverName) {
  json j = requestBase(userId);
  j["IsOnline"] = isOnline;
  j["ServerName"] = serverName;
  return command("FriendSetUserStatus", j);
}

void FriendAddPotential(std::int64_t userId, std::int64_t toUserId, const std::string& memo) {
  json j = requestBase(userId);
  j["ToUserId"] = toUserId;
  j["Memo"] = memo;
  // The Response is dropped; a failed call shows only in the log written by `DoRequest`.
  command("FriendAddPotential", j);
}

std::string ParseKeyword(const std::string& in) {
  json j;
  j["In"] = in;
  j["Out"] = "";
  Response resp = command("ParseKeyword", j);
  std::string err;
  std::string out;
  if (auto answer = parseObject(resp.Data, err)) {
    // "In" is read only for its type: a value that is not a string sets `err` and makes the result
    // empty, even when "Out" was readable.
    std::string ignored;
    readField(*answer, "In", ignored, err);
    readField(*answer, "Out", out, err);
  }
  if (!err.empty()) {
    log::Error("coreParseKeyword unmarshal failed %v", err);
    return "";
  }
  return out;
}

Response CheckRedPoint(std::int64_t userId) {
  log::Debug("corclient.CheckRedPoint %d", userId);
  return command("CheckRedPoint", requestBase(userId));
}

Response GiftReturnAward(std::int64_t userId) {
  log::Debug("corclient.GiftReturnAward userId=%d", userId);
  return command("GiftReturnAward", requestBase(userId));
}

Response AddUserWinScore(std::int64_t userId, std::int64_t score) {
  json j = requestBase(userId);
  j["Score"] = score;
  return command("AddUserWinScore", j);
}

VideoSettleInfo_resp VideoSettleInfo(std::int64_t userId, std::int64_t settleAmount, std::int64_t gameId) {
  json j = requestBase(userId);
  j["GameID"] = gameId;
  // The sign is turned for the service: a settleAmount of -500 is sent as 500.
  j["SettleAmount"] = -settleAmount;
  Response resp = command("VideoSettleInfo", j);
  VideoSettleInfo_resp out;
  std::string err;
  if (auto answer = parseObject(resp.Data, err)) {
    readField(*answer, "Success", out.Success, err);
    readField(*answer, "TimeStamp", out.TimeStamp, err);
    readField(*answer, "ReturnAmount", out.ReturnAmount, err);
    readField(*answer, "MaxTimes", out.MaxTimes, err);
    // Taken as the service sends it; the sign is not turned back. After a failed call all fields
    // stay at their defaults and the error is logged.
    readField(*answer, "SettleAmount", out.SettleAmount, err);
  }
  if (!err.empty()) log::Error("command_video.videoSettleInfo unmarshal fail %v", err);
  return out;
}

std::int64_t VideoSettle(std::int64_t userId, std::int64_t timeStamp) {
  json j = requestBase(userId);
  j["TimeStamp"] = timeStamp;
  // A failed call also gives 0, the same as a reward of nothing.
  return command("VideoSettle", j).RetCode;
}

std::optional<AgentBindAnswer> DecodeAgentBind(const std::string& data) {
  std::string err;
  auto j = parseObject(data, err);
  if (!j) return std::nullopt;
  AgentBindAnswer out;
  readField(*j, "RetCode", out.RetCode, err);
  // A missing or null "Items" is accepted and leaves the list empty; any other value that is not
  // an array refuses the answer.
  auto items = j->find("Items");
  if (items != j->end() && items->is_array()) {
    for (const auto& e : *items) {
      // A null entry is refused as well. One bad item discards the whole answer, so callers never
      // get a shortened list.
      if (!e.is_object()) {
        err = "item";
        break;
      }
      micros::ItemPack item;
      readField(e, "ItemId", item.ItemId, err);
      readField(e, "Count", item.Count, err);
      readField(e, "Day", item.Day, err);
      out.Items.push_back(item);
    }
  } else if (items != j->end() && !items->is_null()) {
    err = "items";
  }
  // The texts set above only mark failure; they are neither logged nor returned.
  if (!err.empty()) return std::nullopt;
  return out;
}

std::optional<bool> DecodeRedPoint(const std::string& data) {
  std::string err;
  auto j = parseObject(data, err);
  if (!j) return std::nullopt;
  // An object without "MailVipTip" answers false, while empty or malformed data answers none, so
  // callers can tell the two apart.
  bool tip = false;
  readField(*j, "MailVipTip", tip, err);
  if (!err.empty()) return std::nullopt;
  return tip;
}

}  // namespace baloot::coreservice::client
