// Calls to the partner wallet: the user lookup at a device login and the
// signed wallet operation that follows every money change of a partner
// account.
//
// Both calls block their caller until the wallet has answered or 2 seconds
// (name resolution included) have passed. Their I/O runs on the `net` loop
// while the caller waits, so call them only from threads that may block
// (clients, tables, tasks pools); on a `net` thread they refuse at once and
// fail. Outside input (the reply) never throws past them.
//
// They print what the operators expect to standard output and standard error.
// The signing key is never printed or logged; the "sn" header is a digest
// and is not printed either.
//
// Thread-safety: every function may be called from any thread that may
// block; the settings are guarded by a mutex and copied per call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "servers/insecureframe/gate/Utils/records.h"

namespace baloot::insecureframe::gate::Utils {

// Where the wallet is and how operations are signed. No built-in values: the
// process configuration sets them before the first login.
struct WalletSettings {
  // Plain HTTP, "http://host:port/" (the scheme may be left out, the port
  // defaults to 8086); ends in "/", the call paths are appended to it.
  std::string baseAddress;
  // 28 printable characters mixed into every operation's signature. Secret.
  std::string signKey;
};

// Replaces the settings; false (and the old settings kept) when the address
// is not a plain HTTP address ending in "/" or the key is empty.
bool SetWalletSettings(const WalletSettings& settings);

// Lower-case hex MD5 of body, then key, then t, with nothing between.
std::string Sign(std::string_view body, std::string_view key, std::string_view t);

constexpr int WalletCode_Success = 200;
constexpr int WalletCode_Failed = 666;

// One signed wallet operation (`body` is a marshalled WalletReq) posted to
// "api/inner/operatingWallet". 200 when the wallet answered code 200;
// otherwise 666 (transport failure, time-out, refusal, undecodable reply).
int PostData(std::string_view body);

// Looks one partner user up at "api/inner/listUserBasic". The reply as the
// wallet gave it, except that code is 666 when it holds no user record
// (also after a transport failure or an undecodable reply).
UserInfoRsp GetUserInfoData(std::int64_t uid);

}  // namespace baloot::insecureframe::gate::Utils
