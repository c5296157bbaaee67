#include "servers/insecureframe/message/basemsg.h"

#include <strings.h>

#include "servers/common/common.h"

namespace baloot::insecureframe::message {

std::string Marshal(const BaseMsg& m) {
  nlohmann::ordered_json j;
  j["Msg"] = m.Msg;
  j["Data"] = m.Data;
  return common::DumpJson(j);
}

const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    if (k.size() == key.size() && strncasecmp(k.data(), key.data(), k.size()) == 0) return &*it;
  }
  return nullptr;
}

bool FieldReader::read(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool FieldReader::read(const nlohmann::json& v, std::int64_t& out) {
  // Like Go, a number written with a fraction or an exponent is no integer.
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

bool FieldReader::read(const nlohmann::json& v, int& out) {
  std::int64_t wide = 0;
  if (!read(v, wide) || wide < INT32_MIN || wide > INT32_MAX) return false;
  out = static_cast<int>(wide);
  return true;
}

bool FieldReader::read(const nlohmann::json& v, bool& out) {
  if (!v.is_boolean()) return false;
  out = v.get<bool>();
  return true;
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
