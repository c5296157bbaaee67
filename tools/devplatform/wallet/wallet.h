// Stand-in for the platform partner's wallet, over HTTP on loopback.
//
// It answers the two calls the server makes: the user lookup
// ("api/inner/listUserBasic") from a table of partner users, and signed
// wallet operations ("api/inner/operatingWallet"), whose "sn" header must be
// the digest of the body, the signing key and the "t" header. Type 1 adds,
// type 2 deducts; a deduction beyond the balance, an unknown user, a bad
// signature or a bad body is refused with a non-200 code and moves nothing.
// Every request is recorded as received, and tests can read balances, make
// it answer late (to stall the caller) or answer a text of their own.
//
// Seeded partner users: 5001 (100000 gold) and 5002 (50000 gold).
//
// A test fixture and developer tool: the server never links it.
//
// Thread-safety: every member may be called from any thread; the state is
// guarded by one mutex and served by one I/O thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devplatform/http/loopback_http.h"
#include "servers/insecureframe/gate/Utils/records.h"

namespace baloot::devplatform::wallet {

using PartnerUser = insecureframe::gate::Utils::UserInfoDataRsp;

// The wallet's "code" values.
constexpr std::int64_t Code_Success = 200;
constexpr std::int64_t Code_BadRequest = 400;
constexpr std::int64_t Code_SignError = 401;
constexpr std::int64_t Code_NoUser = 404;
constexpr std::int64_t Code_NotEnoughGold = 1001;

// One request as it arrived (headers' names in lower case).
using ReceivedRequest = HttpRequest;

class WalletStandIn {
 public:
  explicit WalletStandIn(std::string signKey);
  ~WalletStandIn();
  WalletStandIn(const WalletStandIn&) = delete;
  WalletStandIn& operator=(const WalletStandIn&) = delete;

  // Listens on 127.0.0.1:port (0: a port chosen by binding); false when it
  // cannot.
  bool Start(int port = 0);
  // Stops listening and answering; later calls fail to connect.
  void Stop();
  int port() const;
  // "http://127.0.0.1:<port>/"
  std::string BaseAddress() const;

  // Adds or replaces a partner user.
  void AddUser(const PartnerUser& user);
  // A partner user's gold; none for an unknown user.
  std::optional<std::int64_t> Balance(std::int64_t userId) const;
  // Every request received so far, oldest first.
  std::vector<ReceivedRequest> Requests() const;
  // Answers only after `delay` (0: at once).
  void SetReplyDelay(std::chrono::milliseconds delay);
  // Answers every call with this body (HTTP 200) and changes nothing; none
  // restores the normal answers.
  void SetRawReply(std::optional<std::string> body);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace baloot::devplatform::wallet
