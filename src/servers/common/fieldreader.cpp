/*
 * Finds keys in parsed JSON objects and converts single values for FieldReader's templates. Each
 * `read` checks the JSON type before it writes `out`, so a refused value leaves the field as it
 * was; the template then calls `fail`, whose non-empty text stops further reading.
 */
#include "servers/common/fieldreader.h"

#include <strings.h>

#include <cstdint>

namespace baloot::common {

const nlohmann::json* FindKey(const nlohmann::json& obj, std::string_view key, bool exactOnly) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  if (exactOnly) return nullptr;
  // Keys are iterated in sorted order: when "roomid" is wanted, "ROOMID" is found before "RoomId".
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& k = it.key();
    // Equal sizes come first, or "Room" would match as a prefix; `key` also need not end in a
    // null.
    if (k.size() == key.size() && strncasecmp(k.data(), key.data(), k.size()) == 0) return &*it;
  }
  return nullptr;
}

void FieldReader::fail(const nlohmann::json& v, const std::string& name, std::string_view type) {
  err_ = "json: cannot unmarshal " + std::string(v.type_name()) + " into field " + name;
  if (rules_.typeInErrors && !type.empty()) err_ += " of type " + std::string(type);
}

bool FieldReader::read(const nlohmann::json& v, std::string& out) {
  if (!v.is_string()) return false;
  out = v.get<std::string>();
  return true;
}

bool FieldReader::read(const nlohmann::json& v, std::int64_t& out) {
  // Like Go, a number written with a fraction or an exponent is no integer.
  if (v.is_number_integer()) {
    // Values from 2^63 up would come out negative as int64.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = v.get<std::int64_t>();
    return true;
  }
  return false;
}

bool FieldReader::read(const nlohmann::json& v, int& out) {
  // Read wide first, so that 2147483648 is refused instead of wrapping.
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

bool FieldReader::read(const nlohmann::json& v, double& out) {
  if (!v.is_number()) return false;
  out = v.get<double>();
  return true;
}

}  // namespace baloot::common
