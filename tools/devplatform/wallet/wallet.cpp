/*
 * Keeps a partner's user table in memory and answers HTTP requests against it. The loopback server
 * passes each request to Handle, which records it and picks a reply by method and target: a user
 * lookup, a signed wallet operation or an error. The public methods read and change the same state
 * under the same mutex, so a test sees a request's effects whole or not at all.
 */
#include "devplatform/wallet/wallet.h"

#include <mutex>
#include <utility>

#include "log/log.h"
#include "servers/insecureframe/gate/Utils/utils.h"

namespace baloot::devplatform::wallet {

namespace Utils = insecureframe::gate::Utils;

namespace {

std::string answer(std::int64_t code, std::string msg, std::vector<PartnerUser> data = {}) {
  return Utils::Marshal(Utils::UserInfoRsp{code, std::move(msg), std::move(data)});
}

}  // namespace

struct WalletStandIn::Impl {
  explicit Impl(std::string key) : signKey(std::move(key)) {
    users[5001] = PartnerUser{5001, 15001, "partner5001", "", 1, 100000};
    users[5002] = PartnerUser{5002, 15002, "partner5002", "", 2, 50000};
  }

  HttpReply Handle(ReceivedRequest in) {
    std::lock_guard lock(mu);
    requests.push_back(in);
    // Refusals from lookup and operate leave the HTTP status alone and show only in the body's
    // code; just the wrong-method and unknown-target branches set a status.
    HttpReply r;
    // The delay travels in the reply instead of being slept here, so mu is not held while the
    // caller waits.
    r.delay = delay;
    // Tested first, so a raw reply also overrides the method, target and signature checks; the
    // request has been recorded by then.
    if (rawReply) {
      r.body = *rawReply;
    } else if (in.method != "POST") {
      r.status = 405;  // method not allowed
      r.body = answer(Code_BadRequest, "method not allowed");
    } else if (in.target == "/api/inner/listUserBasic") {
      r.body = lookup(in.body);
    } else if (in.target == "/api/inner/operatingWallet") {
      r.body = operate(in);
    } else {
      r.status = 404;
      r.body = answer(Code_NoUser, "not found");
    }
    return r;
  }

  // Caller holds mu.
  std::string lookup(const std::string& body) {
    auto req = Utils::DecodeUserInfoReq(body);
    if (!req) return answer(Code_BadRequest, "bad request");
    std::vector<PartnerUser> found;
    for (std::int64_t id : req->uidSet) {
      // Unknown ids are skipped, not refused: asking for 5001 and 7 gives success with one entry.
      if (auto it = users.find(id); it != users.end()) found.push_back(it->second);
    }
    return answer(Code_Success, "success", std::move(found));
  }

  // Caller holds mu. All changes or none.
  std::string operate(const ReceivedRequest& in) {
    auto sn = in.headers.find("sn");
    auto t = in.headers.find("t");
    // The signature covers the body as received, so it is checked before decoding. The end() tests
    // must precede the dereferences.
    if (sn == in.headers.end() || t == in.headers.end() || t->second.empty() ||
        sn->second != Utils::Sign(in.body, signKey, t->second)) {
      return answer(Code_SignError, "sign error");
    }
    auto req = Utils::DecodeWalletReq(in.body);
    if (!req || req->userWallets.empty()) return answer(Code_BadRequest, "bad request");
    // Changes run in order on a copy, so an early return leaves users untouched. From 50000,
    // adding 10000 then deducting 60000 ends at 0; the reverse order is refused at the deduction.
    std::map<std::int64_t, PartnerUser> next = users;
    for (const Utils::WalletChange& c : req->userWallets) {
      // A negative amount would turn a deduction into a credit.
      if (c.goldCoins < 0 || (c.type != Utils::WalletType_Add && c.type != Utils::WalletType_Deduct)) {
        return answer(Code_BadRequest, "bad request");
      }
      auto it = next.find(c.userId);
      if (it == next.end()) return answer(Code_NoUser, "user not found");
      std::int64_t& gold = it->second.goldCoins;
      if (c.type == Utils::WalletType_Deduct) {
        if (c.goldCoins > gold) return answer(Code_NotEnoughGold, "insufficient balance");
        gold -= c.goldCoins;
      } else {
        // Compares with the room left, because computing the sum first could overflow.
        if (c.goldCoins > INT64_MAX - gold) return answer(Code_BadRequest, "bad request");
        gold += c.goldCoins;
      }
    }
    users = std::move(next);
    return answer(Code_Success, "success");
  }

  const std::string signKey;
  mutable std::mutex mu;
  std::map<std::int64_t, PartnerUser> users;  // guarded by mu
  std::vector<ReceivedRequest> requests;      // guarded by mu
  std::chrono::milliseconds delay{0};         // guarded by mu
  std::optional<std::string> rawReply;        // guarded by mu

  // Declared after the state: sessions and handlers go before it does.
  LoopbackHttpServer server{{"wallet stand-in", 1, 64 * 1024},
                            [this](ReceivedRequest in) { return Handle(std::move(in)); }};
};

WalletStandIn::WalletStandIn(std::string signKey) : impl_(std::make_unique<Impl>(std::move(signKey))) {}

WalletStandIn::~WalletStandIn() { Stop(); }

bool WalletStandIn::Start(int port) {
  // A running server keeps its port, whatever port is asked for.
  if (impl_->server.serving()) return true;
  if (port < 0 || port > 65535) {
    log::Error("wallet stand-in: bad port %d", port);
    return false;
  }
  return impl_->server.Start(port);
}

void WalletStandIn::Stop() { impl_->server.Stop(); }

int WalletStandIn::port() const { return impl_->server.port(); }

std::string WalletStandIn::BaseAddress() const { return "http://127.0.0.1:" + std::to_string(port()) + "/"; }

void WalletStandIn::AddUser(const PartnerUser& user) {
  std::lock_guard lock(impl_->mu);
  // Replaces the whole record, balance included.
  impl_->users[user.userId] = user;
}

std::optional<std::int64_t> WalletStandIn::Balance(std::int64_t userId) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->users.find(userId);
  if (it == impl_->users.end()) return std::nullopt;
  return it->second.goldCoins;
}

std::vector<ReceivedRequest> WalletStandIn::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void WalletStandIn::SetReplyDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mu);
  impl_->delay = delay;
}

void WalletStandIn::SetRawReply(std::optional<std::string> body) {
  std::lock_guard lock(impl_->mu);
  impl_->rawReply = std::move(body);
}

}  // namespace baloot::devplatform::wallet
