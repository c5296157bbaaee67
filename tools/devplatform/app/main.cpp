// devplatform: the platform on loopback in one process, so that the server
// can run on one machine. It serves the Consul stand-in, every RPC service
// the server calls (the "dbengine" stand-in on a SQLite file, with demo
// accounts and robots, and the other service stand-ins) on one port
// registered in that Consul, the partner wallet stand-in, and the
// private-room stand-in's HTTP endpoint, which drives private rooms of the
// game servers found in that Consul. It runs until SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "devplatform/consul/consul.h"
#include "devplatform/dbengine/engine.h"
#include "devplatform/host/host.h"
#include "devplatform/services/privateroom_http.h"
#include "devplatform/services/standins.h"
#include "devplatform/wallet/wallet.h"

namespace {

namespace dp = baloot::devplatform;

constexpr char kKeyEnv[] = "DEVPLATFORM_WALLET_KEY";
constexpr char kUsage[] =
    "usage: devplatform [--consul-port N] [--rpc-port N] [--wallet-port N] [--privateroom-port N] [--db PATH]\n"
    "                   [--wallet-key KEY]\n"
    "  --consul-port  the Consul stand-in (default 8500)\n"
    "  --rpc-port     every RPC service stand-in, also the fixed fallback peer (default 8600)\n"
    "  --wallet-port  the partner wallet stand-in (default 8086)\n"
    "  --privateroom-port  the private-room stand-in's HTTP endpoint (default 8087), for example\n"
    "                 curl '127.0.0.1:8087/privateroom/create?creator=1001&rule=ROOM&target=152&usercount=4&playtimeout=15'\n"
    "                 then /privateroom/force?room=N&user=ID&chair=C, /status?room=N&status=S, /dismiss?room=N,\n"
    "                 /rooms and /servers\n"
    "  --db           the dbengine stand-in's SQLite file (default ./devplatform.db)\n"
    "  --wallet-key   the wallet's signing key; better set in the environment as DEVPLATFORM_WALLET_KEY,\n"
    "                 which keeps it out of the process list. Without either a random key is used.\n";

struct Options {
  int consulPort = 8500;
  int rpcPort = 8600;
  int walletPort = 8086;
  int privateRoomPort = 8087;
  std::string db = "./devplatform.db";
  std::string walletKey;
  std::string keySource;
};

bool parsePort(const char* text, int& port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
  port = static_cast<int>(v);
  return true;
}

bool parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i + 1 >= argc) return false;
    const char* v = argv[++i];
    if (a == "--consul-port") {
      if (!parsePort(v, o.consulPort)) return false;
    } else if (a == "--rpc-port") {
      if (!parsePort(v, o.rpcPort)) return false;
    } else if (a == "--wallet-port") {
      if (!parsePort(v, o.walletPort)) return false;
    } else if (a == "--privateroom-port") {
      if (!parsePort(v, o.privateRoomPort)) return false;
    } else if (a == "--db") {
      o.db = v;
    } else if (a == "--wallet-key") {
      o.walletKey = v;
      o.keySource = "--wallet-key";
    } else {
      return false;
    }
  }
  if (o.walletKey.empty()) {
    const char* env = std::getenv(kKeyEnv);
    if (env && *env) {
      o.walletKey = env;
      o.keySource = kKeyEnv;
    }
  }
  return true;
}

// A key of 28 printable characters from the system's entropy, so that no
// key is built in; nothing prints it, so only a server given the same key
// through the options can sign for this wallet.
std::string randomKey() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device rd;
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kChars - 2);
  std::string key;
  for (int i = 0; i < 28; ++i) key += kChars[pick(rd)];
  return key;
}

int fail(const std::string& what) {
  std::fprintf(stderr, "devplatform: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (o.walletKey.empty()) {
    o.walletKey = randomKey();
    o.keySource = "random";
  }

  // Every thread started below inherits the mask, so the signals reach sigwait.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  dp::ConsulStandIn consul;
  if (!consul.Start(o.consulPort)) return fail("cannot listen on consul port " + std::to_string(o.consulPort));

  std::string err;
  auto engine = dp::dbengine::Engine::Open(o.db, &err);
  if (!engine) return fail("cannot open " + o.db + ": " + err);
  dp::services::StandIns standIns;
  dp::Host host(consul.address());
  host.Register("dbengine", engine->Methods());
  auto services = standIns.Services();
  for (auto& [name, methods] : services) host.Register(name, std::move(methods));
  if (!host.Start(o.rpcPort)) return fail("cannot serve the RPC services on port " + std::to_string(o.rpcPort));

  dp::wallet::WalletStandIn wallet(o.walletKey);
  if (!wallet.Start(o.walletPort)) return fail("cannot listen on wallet port " + std::to_string(o.walletPort));

  // Game servers register their private-room services in this Consul.
  standIns.privateroom.SetCaller(dp::services::NetworkCaller(consul.address()));
  dp::services::PrivateRoomHttp rooms(standIns.privateroom);
  if (!rooms.Start(o.privateRoomPort)) {
    return fail("cannot listen on private-room port " + std::to_string(o.privateRoomPort));
  }

  std::printf("%-16s http://%s\n", "consul", consul.address().c_str());
  std::printf("%-16s tcp@%s (database %s)\n", "dbengine", host.address().c_str(), o.db.c_str());
  for (const auto& [name, unused] : services) std::printf("%-16s tcp@%s\n", name.c_str(), host.address().c_str());
  std::printf("%-16s %s (signing key: %s)\n", "wallet", wallet.BaseAddress().c_str(), o.keySource.c_str());
  std::printf("%-16s %s/privateroom/...\n", "privateroom http", rooms.address().c_str());
  std::fflush(stdout);

  int sig = 0;
  sigwait(&signals, &sig);
  rooms.Stop();
  wallet.Stop();
  host.Stop();
  consul.Stop();
  return 0;
}
