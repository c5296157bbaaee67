// Routes the process logger's lines at `level` and above into a temporary
// file for the life of the object, so a test can read back what was logged.
// The logger in place before is put back on destruction. Lines are the file
// form "<time><tag><message>". Construct and destroy on the test's thread;
// Text/Has/Count/Messages may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "log/log.h"
#include "support.h"

namespace baloot::testsupport {

class LogCapture {
 public:
  explicit LogCapture(std::int64_t level = log::debugLevel);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line written so far.
  std::string Text() const;
  // True when some line contains `text`.
  bool Has(const std::string& text) const;
  // How many times `text` occurs in what was written.
  int Count(const std::string& text) const;
  // Forgets what was written so far.
  void Clear();
  // The messages so far, one per line, without the time and level tag.
  std::string Messages() const;

 private:
  TempDir dir_;
  std::string path_;
  log::Logger& previous_;
  std::shared_ptr<log::Logger> capture_;
};

}  // namespace baloot::testsupport
