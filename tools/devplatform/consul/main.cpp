// The Consul stand-in as a process: devconsul [port] (default 8500).
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "devplatform/consul/consul.h"

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 8500;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  // Blocking comes before Start so that the thread serving requests inherits the mask. SIGINT and
  // SIGTERM then stay pending until sigwait below takes them, and Stop runs instead of the process
  // being killed.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  baloot::devplatform::ConsulStandIn consul;
  if (!consul.Start(port)) {
    std::fprintf(stderr, "devconsul: cannot listen on port %d\n", port);
    return 1;
  }
  std::printf("devconsul listening on %s\n", consul.address().c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  consul.Stop();
  return 0;
}
