// Stand-in for the platform's core service "Server": answers each command
// with a scripted Response, else a default (ParseKeyword echoes its text,
// CheckRedPoint answers no tip, VideoSettleInfo offers nothing, every other
// command RetCode 0), and keeps the JSON each command received.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devplatform/services/transport.h"
#include "servers/coreservice/client/client.h"

namespace baloot::devplatform::services {

class CoreService {
 public:
  Methods methods();
  // The answer to every later `command`.
  void SetAnswer(const std::string& command, coreservice::client::Response resp);
  // The Data texts `command` received, in order.
  std::vector<std::string> Received(const std::string& command) const;

 private:
  coreservice::client::Response answer(const std::string& command, const std::string& data);
  mutable std::mutex mu_;
  std::map<std::string, coreservice::client::Response> answers_;
  std::map<std::string, std::vector<std::string>> received_;
};

}  // namespace baloot::devplatform::services
