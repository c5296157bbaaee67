/*
 * Turns the wallet records into one-line JSON and back. Encoding goes through ordered_json, which
 * keeps keys in the order they are written here. Decoding parses the text into an object, then
 * chains field readers with &&, so the first value of the wrong kind stops the chain and the
 * caller gets nullopt instead of a half-filled record.
 */
#include "servers/insecureframe/gate/Utils/records.h"

#include <cstdint>
#include <nlohmann/json.hpp>

namespace baloot::insecureframe::gate::Utils {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Invalid UTF-8 in a string, such as a cut nickname, comes out as the replacement character; the
// library's default handler would throw instead.
std::string dump(const ojson& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// Whole numbers only: 5001.0 or a value beyond int64 is not an id or an amount.
bool asInt(const json& v, std::int64_t& out) {
  if (!v.is_number_integer()) return false;
  // The parser stores non-negative numbers as unsigned, so 9223372036854775808 gets this far and
  // would turn negative in the cast below.
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return false;
  out = v.get<std::int64_t>();
  return true;
}

// Field readers: a missing or null key keeps the zero value; a key of another
// kind fails the whole record.
bool readInt(const json& obj, const char* key, std::int64_t& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  return asInt(*it, out);
}

bool readText(const json& obj, const char* key, std::string& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A list key: null or missing gives an empty list; `each` reads one element.
template <class T, class F>
bool readList(const json& obj, const char* key, std::vector<T>& out, F each) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const json& e : *it) {
    // A fresh element each round, so a key missing here cannot inherit the previous element's
    // value.
    T v{};
    if (!each(e, v)) return false;
    out.push_back(std::move(v));
  }
  return true;
}

std::optional<json> parseObject(std::string_view text) {
  // With exceptions off, a syntax error yields a discarded value, which the next line tests.
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  return j;
}

bool readUser(const json& e, UserInfoDataRsp& u) {
  // The is_object test must come first: find on a number or string returns end(), so the readers
  // would accept it as an all-zero record.
  return e.is_object() && readInt(e, "userId", u.userId) && readInt(e, "userNo", u.userNo) &&
         readText(e, "nickName", u.nickName) && readText(e, "avatar", u.avatar) && readInt(e, "gender", u.gender) &&
         readInt(e, "goldCoins", u.goldCoins);
}

bool readChange(const json& e, WalletChange& c) {
  // Clears the struct's default type, WalletType_Add; a change without "type" must decode as 0,
  // not as a credit.
  c = WalletChange{0, 0, 0};
  return e.is_object() && readInt(e, "goldCoins", c.goldCoins) && readInt(e, "type", c.type) &&
         readInt(e, "userId", c.userId);
}

// A null element is refused here, unlike a null field, because asInt sees it directly.
bool readId(const json& e, std::int64_t& id) { return asInt(e, id); }

}  // namespace

// Found by nlohmann's lookup for lists of these records; file-local.
static void to_json(nlohmann::ordered_json& j, const WalletChange& c) {
  j = {{"goldCoins", c.goldCoins}, {"type", c.type}, {"userId", c.userId}};
}

static void to_json(nlohmann::ordered_json& j, const UserInfoDataRsp& u) {
  j = {{"userId", u.userId}, {"userNo", u.userNo}, {"nickName", u.nickName},
       {"avatar", u.avatar}, {"gender", u.gender}, {"goldCoins", u.goldCoins}};
}

std::string Marshal(const UserInfoReq& req) { return dump({{"uidSet", req.uidSet}}); }

std::string Marshal(const WalletReq& req) {
  return dump({{"gameType", req.gameType}, {"userWallets", req.userWallets}});
}

std::string Marshal(const UserInfoRsp& rsp) { return dump({{"code", rsp.code}, {"msg", rsp.msg}, {"data", rsp.data}}); }

std::optional<UserInfoRsp> DecodeUserInfoRsp(std::string_view text) {
  auto j = parseObject(text);
  UserInfoRsp rsp;
  // A reply without "code" still decodes, with code 0.
  if (!j || !readInt(*j, "code", rsp.code) || !readText(*j, "msg", rsp.msg) ||
      !readList(*j, "data", rsp.data, readUser)) {
    return std::nullopt;
  }
  return rsp;
}

std::optional<UserInfoReq> DecodeUserInfoReq(std::string_view text) {
  auto j = parseObject(text);
  UserInfoReq req;
  if (!j || !readList(*j, "uidSet", req.uidSet, readId)) return std::nullopt;
  return req;
}

std::optional<WalletReq> DecodeWalletReq(std::string_view text) {
  auto j = parseObject(text);
  WalletReq req;
  // Replaces the struct's default of 1, so a missing "gameType" reads as 0.
  req.gameType = 0;
  if (!j || !readInt(*j, "gameType", req.gameType) || !readList(*j, "userWallets", req.userWallets, readChange)) {
    return std::nullopt;
  }
  return req;
}

}  // namespace baloot::insecureframe::gate::Utils
