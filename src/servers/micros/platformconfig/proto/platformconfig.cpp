/*
 * Reads and writes named configuration texts through blocking calls that share one service name
 * and one failure message. GetConfig turns a failure into an empty text; SetConfig has no result,
 * so its caller learns nothing.
 */
#include "servers/micros/platformconfig/proto/platformconfig.h"

#include "servers/micros/servicecall.h"

namespace baloot::micros::platformconfig::proto {

namespace {
const char* const kService = "platformconfig";
const OnFail kFail{"platformconfig failed to call: %v"};
}  // namespace

std::string GetConfig(const std::string& name) {
  Request req;
  req.Name = name;
  Response resp;
  if (!CallService(kService, "GetConfig", req, &resp, kFail)) return "";
  return resp.Data;
}

void SetConfig(const std::string& name, const std::string& value) {
  Request req;
  req.Name = name;
  req.Value = value;
  CallService(kService, "SetConfig", req, kFail);
}

}  // namespace baloot::micros::platformconfig::proto
