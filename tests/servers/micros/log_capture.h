// Test helper: routes the process logger to a temporary file at `level` for
// the life of the object and gives back what was written.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "log/log.h"
#include "support.h"

namespace baloot::testing {

class LogCapture {
 public:
  explicit LogCapture(std::int64_t level = log::debugLevel) {
    fd_ = ::open((dir_ / "log.txt").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    log::Export(std::make_shared<log::Logger>(level, log::fatalLevel, fd_));
  }
  ~LogCapture() {
    log::Export(std::make_shared<log::Logger>(log::debugLevel, log::fatalLevel, 1));
    ::close(fd_);
  }
  std::string Text() const {
    std::ifstream in(dir_ / "log.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  testsupport::TempDir dir_;
  int fd_ = -1;
};

}  // namespace baloot::testing
