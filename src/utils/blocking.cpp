/*
 * Lets a call that may block announce itself: off the net threads the check returns at once, on
 * one it passes the call's name to the installed handler or, when none is set, to the default
 * report.
 */
#include "utils/blocking.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "log/log.h"
#include "utils/netcontext.h"

namespace baloot::utils {

namespace {

std::atomic<MayBlockHandler> gHandler{nullptr};

void defaultViolation(const char* what) {
#ifndef NDEBUG
  std::fprintf(stderr, "FATAL: blocking call %s made on a net thread\n", what);
  std::fflush(stderr);
  std::abort();
#else
  // Once per call, so that a hot path cannot flood the log.
  static std::mutex mu;
  // Never freed, so a violation during process exit still finds the set.
  static std::set<std::string>* seen = new std::set<std::string>;
  {
    std::lock_guard lock(mu);
    if (!seen->insert(what).second) return;
  }
  log::Error("blocking call %s made on a net thread", what);
#endif
}

}  // namespace

void AssertMayBlock(const char* what) {
  if (!OnNetThread()) return;
  MayBlockHandler h = gHandler.load();
  (h ? h : defaultViolation)(what);
}

MayBlockHandler SetMayBlockHandler(MayBlockHandler handler) { return gHandler.exchange(handler); }

}  // namespace baloot::utils
