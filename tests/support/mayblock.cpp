/*
 * A watch swaps in a handler that appends each reported call to one mutex-guarded list shared by
 * the process, then puts the earlier handler back.
 */
#include "mayblock.h"

#include <mutex>

namespace baloot::testsupport {

namespace {

std::mutex gMu;
std::vector<std::string> gCalls;  // guarded by gMu

void record(const char* what) {
  std::lock_guard<std::mutex> lk(gMu);
  gCalls.emplace_back(what);
}

}  // namespace

MayBlockWatch::MayBlockWatch() {
  {
    std::lock_guard<std::mutex> lk(gMu);
    // Names left by an earlier watch would otherwise show up here.
    gCalls.clear();
  }
  previous_ = utils::SetMayBlockHandler(&record);
}

MayBlockWatch::~MayBlockWatch() { utils::SetMayBlockHandler(previous_); }

std::vector<std::string> MayBlockWatch::Calls() const {
  std::lock_guard<std::mutex> lk(gMu);
  return gCalls;
}

}  // namespace baloot::testsupport
