// The platform stand-ins on the network for a test process: the Consul
// stand-in as registry, one host serving "dbengine" on a SQLite file and
// every other stand-in. A test may wrap a stand-in's methods before `Start`
// (`wrap`) to script slow or malformed answers.
//
// Thread-safety: set up and torn down on the test's thread; the stand-ins
// themselves may be called from any thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "devplatform/consul/consul.h"
#include "devplatform/dbengine/engine.h"
#include "devplatform/host/host.h"
#include "devplatform/services/standins.h"
#include "support.h"

namespace baloot::testsupport {

struct Platform {
  TempDir dir;
  devplatform::ConsulStandIn consul;
  std::shared_ptr<devplatform::dbengine::Engine> engine;
  devplatform::services::StandIns standIns;
  std::unique_ptr<devplatform::Host> host;
  // Applied to each stand-in's methods by service name before they are served.
  std::function<void(const std::string&, devplatform::services::Methods&)> wrap;

  std::string dbPath() const { return dir / "platform.db"; }

  bool Start(std::string& err) {
    if (!consul.Start()) {
      err = "consul stand-in cannot listen";
      return false;
    }
    engine = devplatform::dbengine::Engine::Open(dbPath(), &err);
    if (!engine) return false;
    host = std::make_unique<devplatform::Host>(consul.address());
    host->Register("dbengine", engine->Methods());
    for (auto& [name, methods] : standIns.Services()) {
      if (wrap) wrap(name, methods);
      host->Register(name, std::move(methods));
    }
    if (!host->Start()) {
      err = "host cannot start";
      return false;
    }
    return true;
  }
};

}  // namespace baloot::testsupport
