/*
 * Serves the core service's commands through one shared routine that logs the incoming text, then
 * picks the reply. A scripted answer wins over the built-in default, and one mutex guards both the
 * scripts and the log, so tests can set and read them while calls arrive.
 */
#include "devplatform/services/coreservice.h"

#include <nlohmann/json.hpp>

namespace baloot::devplatform::services {

namespace {
using coreservice::client::Reply;
using coreservice::client::Request;
using coreservice::client::Response;

// The method table is built from this list, so a new command must be added here to be reachable.
const char* const kCommands[] = {"AgentBind",       "SendGameWinBroadcast", "TriggerCouponTask", "FriendSetUserStatus",
                                 "FriendAddPotential", "ParseKeyword",      "CheckRedPoint",     "GiftReturnAward",
                                 "AddUserWinScore", "VideoSettleInfo",      "VideoSettle"};
}  // namespace

Methods CoreService::methods() {
  Methods m;
  for (const char* command : kCommands) {
    // The reply is chosen by the request's Msg, not by the method name it was called under.
    m[command] = Answer<Request, Reply>([this](const Request& r, Reply& reply) { reply.Resp = answer(r.Msg, r.Data); });
  }
  return m;
}

Response CoreService::answer(const std::string& command, const std::string& data) {
  std::lock_guard<std::mutex> lock(mu_);
  // Logged before the lookup, so scripted commands are recorded as well.
  received_[command].push_back(data);
  auto it = answers_.find(command);
  if (it != answers_.end()) return it->second;
  Response resp;
  if (command == "ParseKeyword") {
    // With exceptions off, bad JSON gives a discarded value, which is no object, so both fields
    // come out empty. {"In":"hi"} gives {"In":"hi","Out":"hi"}.
    auto in = nlohmann::json::parse(data, nullptr, false);
    nlohmann::ordered_json out;
    out["In"] = in.is_object() ? in.value("In", "") : "";
    out["Out"] = out["In"];
    resp.Data = out.dump();
  } else if (command == "CheckRedPoint") {
    resp.Data = R"({"MailVipTip":false})";
  } else if (command == "VideoSettleInfo") {
    resp.Data = R"({"Success":false,"TimeStamp":0,"ReturnAmount":0,"MaxTimes":0,"SettleAmount":0})";
  }
  return resp;
}

void CoreService::SetAnswer(const std::string& command, Response resp) {
  std::lock_guard<std::mutex> lock(mu_);
  answers_[command] = std::move(resp);
}

std::vector<std::string> CoreService::Received(const std::string& command) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = received_.find(command);
  return it == received_.end() ? std::vector<std::string>{} : it->second;
}

}  // namespace baloot::devplatform::services
