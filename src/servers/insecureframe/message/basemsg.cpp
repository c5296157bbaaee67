#include "servers/insecureframe/message/basemsg.h"

#include "servers/common/common.h"

namespace baloot::insecureframe::message {

std::string Marshal(const BaseMsg& m) {
  nlohmann::ordered_json j;
  j["Msg"] = m.Msg;
  j["Data"] = m.Data;
  return common::DumpJson(j);
}

namespace {
struct Envelope {
  std::string Msg;
  std::string Data;
  template <class V>
  void Fields(V& v) {
    v("Msg", Msg);
    v("Data", Data);
  }
};
}  // namespace

std::optional<BaseMsg> Unmarshal(std::string_view frame) {
  Envelope e;
  if (!DecodeRecord(frame, e)) return std::nullopt;
  BaseMsg m{std::move(e.Msg), std::move(e.Data)};
  if (m.Msg.empty() && m.Data.empty()) m.Data = std::string(frame);
  return m;
}

}  // namespace baloot::insecureframe::message
