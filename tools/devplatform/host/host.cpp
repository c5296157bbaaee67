/*
 * Runs an RPC server on the loopback address and, if a consul address was given, announces its
 * services there. Names registered before Start wait in names_ and are announced by Start; later
 * ones are announced by Register itself, with mu_ guarding the hand-over.
 */
#include "devplatform/host/host.h"

#include "log/log.h"
#include "servers/micros/common/server.h"

namespace baloot::devplatform {

using micros::common::Registry;
using micros::common::RpcServer;

Host::Host(std::string consulAddr) : consulAddr_(std::move(consulAddr)), server_(RpcServer::Create()) {}

Host::~Host() {
  Stop();
  // The services' handlers use what the host's owner gave them.
  server_->Join();
}

bool Host::Start(int port) {
  std::lock_guard<std::mutex> l(mu_);
  std::string err;
  if (!server_->Listen("127.0.0.1", port, err)) {
    log::Error("devplatform host: %v", err);
    return false;
  }
  // The registry's address text contains this port, so listening has to come first.
  port_ = server_->Port();
  if (!consulAddr_.empty()) {
    registry_ = Registry::Create(consulAddr_, "tcp@127.0.0.1:" + std::to_string(port_), server_);
    if (!registry_->Start(err)) {
      log::Error("devplatform host: %v", err);
      server_->Stop();
      return false;
    }
    for (const auto& [name, unused] : names_) {
      if (!registry_->Register(name, "", err)) {
        log::Error("devplatform host: %v", err);
        return false;
      }
    }
  }
  server_->Serve();
  started_ = true;
  return true;
}

bool Host::Register(const std::string& name, std::map<std::string, micros::common::Handler> methods) {
  // The handlers are in place before the name is announced, so a caller that finds the name can be
  // answered.
  server_->AddService(name, std::move(methods));
  std::lock_guard<std::mutex> l(mu_);
  names_[name] = true;
  if (!started_ || !registry_) return true;
  std::string err;
  if (registry_->Register(name, "", err)) return true;
  log::Error("devplatform host: %v", err);
  return false;
}

void Host::Stop() {
  std::lock_guard<std::mutex> l(mu_);
  // A repeated Stop, such as the destructor's after an explicit one, ends here.
  if (!started_) return;
  started_ = false;
  if (registry_) registry_->Stop();
  server_->Stop();
}

int Host::port() const { return port_; }

std::string Host::address() const { return "127.0.0.1:" + std::to_string(port_); }

}  // namespace baloot::devplatform
