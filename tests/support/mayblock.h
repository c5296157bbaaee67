// Records the blocking calls made on a net thread for the life of the
// object, in place of the test build's abort, so that a test can see the
// check fire. One watch at a time; Calls may be read from any thread.
#pragma once

#include <string>
#include <vector>

#include "utils/blocking.h"

namespace baloot::testsupport {

class MayBlockWatch {
 public:
  MayBlockWatch();
  ~MayBlockWatch();
  MayBlockWatch(const MayBlockWatch&) = delete;
  MayBlockWatch& operator=(const MayBlockWatch&) = delete;

  // The names of the calls caught so far, in order.
  std::vector<std::string> Calls() const;

 private:
  utils::MayBlockHandler previous_;
};

}  // namespace baloot::testsupport
