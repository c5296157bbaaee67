#include "servers/micros/common/rpc.h"

namespace baloot::micros::common {

namespace {

// Placeholder until the transport lands: every call fails as a transport failure.
class NoTransportClient : public XClient {
 public:
  std::string Call(const std::string&, const std::string&, std::string*) override { return "rpc: no transport"; }
};

class NoTransportPool : public clientpool {
 public:
  std::shared_ptr<XClient> GetClient(const std::string&, const std::string&) override {
    return std::make_shared<NoTransportClient>();
  }
  void RemoveClient(const std::string&, const std::shared_ptr<XClient>&) override {}
};

}  // namespace

clientpool* GetClientPool() {
  static NoTransportPool pool;
  return &pool;
}

std::shared_ptr<Server> run(const std::string&, std::map<std::string, Handler>, const std::string&) { return nullptr; }

}  // namespace baloot::micros::common
