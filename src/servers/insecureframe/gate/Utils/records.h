// The partner wallet's JSON records: the user lookup and the wallet operation.
//
// The wallet is the platform partner's HTTP service. Keys are the wallet's own
// and are written in the order declared here. Decoders accept missing keys
// (zero values) and unknown keys, and refuse a body that is not a JSON object
// or has a key of the wrong kind, so a hostile reply is never half-trusted.
//
// `WalletReq` and `WalletChange` are the gate's wallet operation request and
// change (known in the gate as `UserInfoReq` and `UserInfo`); they are named
// apart here so as not to clash with the lookup's records and the connected
// user record. Their keys on the wire are "gameType", "userWallets",
// "goldCoins", "type" and "userId".
//
// Thread-safety: plain records and pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace baloot::insecureframe::gate::Utils {

// User lookup request: {"uidSet":[...]}; we always ask for one id.
struct UserInfoReq {
  std::vector<std::int64_t> uidSet;
};

// One partner user as the lookup reports him.
struct UserInfoDataRsp {
  std::int64_t userId = 0;
  std::int64_t userNo = 0;
  std::string nickName;
  std::string avatar;
  std::int64_t gender = 0;
  std::int64_t goldCoins = 0;  // partner gold balance
};

// Reply of a lookup and of a wallet operation (which is read for "code" only).
struct UserInfoRsp {
  std::int64_t code = 0;  // 200: success
  std::string msg;
  std::vector<UserInfoDataRsp> data;
};

constexpr std::int64_t WalletType_Add = 1;
constexpr std::int64_t WalletType_Deduct = 2;

// One money change of a partner account.
struct WalletChange {
  std::int64_t goldCoins = 0;  // the amount moved, never negative
  std::int64_t type = WalletType_Add;
  std::int64_t userId = 0;  // partner user id (VrqUid)
};

// Wallet operation request; we always send one change.
struct WalletReq {
  std::int64_t gameType = 1;
  std::vector<WalletChange> userWallets;
};

// Compact JSON texts, keys in declaration order.
std::string Marshal(const UserInfoReq& req);
std::string Marshal(const WalletReq& req);
std::string Marshal(const UserInfoRsp& rsp);

// None when the text is not a JSON object of that record.
std::optional<UserInfoRsp> DecodeUserInfoRsp(std::string_view text);
std::optional<UserInfoReq> DecodeUserInfoReq(std::string_view text);
std::optional<WalletReq> DecodeWalletReq(std::string_view text);

}  // namespace baloot::insecureframe::gate::Utils
