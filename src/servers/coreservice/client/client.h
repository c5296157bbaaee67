// Client of the platform's core service "Server": one RPC method per
// command, each command's own record travelling as JSON text inside a
// generic envelope. Logins, agent binding, red points and friend status come
// from the gate; game results, advertisement rewards and friend suggestions
// from the frame.
//
// A failed call is logged and answers the zero Response; the service's client
// stays in the pool (unlike every other service's).
//
// Thread-safety: any thread that may block (clients, tables, tasks pools);
// each call waits for the core service's answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "servers/micros/records.h"

namespace baloot::coreservice::client {

struct Request {
  std::string Msg;   // the command name
  std::string Data;  // the command's record as JSON text
  template <class V>
  void Fields(V& v) {
    v("Msg", Msg);
    v("Data", Data);
  }
};

struct Response {
  std::int64_t RetCode = 0;
  std::vector<std::string> Action;
  std::string Data;  // the command's answer, JSON text where it has one
  template <class V>
  void Fields(V& v) {
    v("RetCode", RetCode);
    v("Action", Action);
    v("Data", Data);
  }
};

struct Reply {
  Response Resp;
  template <class V>
  void Fields(V& v) {
    v("Resp", Resp);
  }
};

struct VideoSettleInfo_resp {
  bool Success = false;
  std::int64_t TimeStamp = 0;
  std::int64_t ReturnAmount = 0;
  std::int64_t MaxTimes = 0;
  std::int64_t SettleAmount = 0;
};

// The answer of a bound agent (Data of AgentBind when RetCode is 1).
struct AgentBindAnswer {
  std::int64_t RetCode = 0;
  std::vector<micros::ItemPack> Items;
};

// Sends command `msg` with JSON `data`; the reply's Resp, zero after a failure.
Response DoRequest(const std::string& msg, const std::string& data);

Response AgentBind(std::int64_t userId, std::int64_t higherUserId, const std::string& ipAddress);
Response SendGameWinBroadcast(std::int64_t userId, const std::string& userName, std::int64_t score,
                              std::int64_t gameId, const std::string& gameName);
Response TriggerCouponTask(std::int64_t userId, std::int64_t gameId, std::int64_t baseScore, std::int64_t isDouble,
                           std::int64_t players);
// isOnline: 1 online, 0 offline.
Response FriendSetUserStatus(std::int64_t userId, std::int64_t isOnline, const std::string& serverName);
void FriendAddPotential(std::int64_t userId, std::int64_t toUserId, const std::string& memo);
// The service's replacement for `in`; empty when the answer cannot be read.
std::string ParseKeyword(const std::string& in);
Response CheckRedPoint(std::int64_t userId);
Response GiftReturnAward(std::int64_t userId);
Response AddUserWinScore(std::int64_t userId, std::int64_t score);
// Sends the amount negated; the answer as far as it could be read.
VideoSettleInfo_resp VideoSettleInfo(std::int64_t userId, std::int64_t settleAmount, std::int64_t gameId);
// RetCode: the rewarded gold.
std::int64_t VideoSettle(std::int64_t userId, std::int64_t timeStamp);

// The AgentBind answer in `data`; none when it is not such a record.
std::optional<AgentBindAnswer> DecodeAgentBind(const std::string& data);
// `MailVipTip` of a CheckRedPoint answer; none when it is not such a record.
std::optional<bool> DecodeRedPoint(const std::string& data);

}  // namespace baloot::coreservice::client
