// The process logger.
//
// One process-wide `Logger` (`gLogger`) writes every log line to the console
// (standard output, with colour sequences) and to a log file per day, or per
// hour when the file level is debug. A console line is
//   "<time> <colour> <tag> <reset> <message>"
// and a file line "<time><tag><message>"; the time is "%02d-%02d %02d:%02d:%02d"
// (month-day hour:minute:second, local time). Each line goes out in one write
// call and ends with exactly one newline.
//
// Formats are Go format strings rendered by gofmt::Sprintf, so log texts read
// exactly as the operators know them ("%v run cost %v").
//
// Thread-safety: every function here may be called from any thread. Each
// writer serialises its own writes; the file writer is replaced under the
// mutex that every file write holds, so no line reaches a closed file.
// `Fatal` writes its line and ends the process with status 1 at once, from any
// thread, without running destructors.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "log/gofmt.h"

namespace baloot::log {

constexpr std::int64_t debugLevel = 0;
constexpr std::int64_t releaseLevel = 1;
constexpr std::int64_t errorLevel = 2;
constexpr std::int64_t fatalLevel = 3;

// Writes whole lines to one file descriptor; adds the newline when missing.
class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  void Write(std::string_view line);
  int fd() const { return fd_; }

 private:
  std::mutex mu_;  // one line at a time
  int fd_;
};

class Logger {
 public:
  // Console on `consoleFd` (-1: no console), no file.
  Logger(std::int64_t consoleLevel, std::int64_t fileLevel, int consoleFd = 1);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  template <typename... A>
  void Debug(std::string_view format, const A&... a) {
    if (wants(debugLevel)) doPrintf(debugLevel, gofmt::Sprintf(format, a...));
  }
  template <typename... A>
  void Release(std::string_view format, const A&... a) {
    if (wants(releaseLevel)) doPrintf(releaseLevel, gofmt::Sprintf(format, a...));
  }
  template <typename... A>
  void Error(std::string_view format, const A&... a) {
    if (wants(errorLevel)) doPrintf(errorLevel, gofmt::Sprintf(format, a...));
  }
  template <typename... A>
  [[noreturn]] void Fatal(std::string_view format, const A&... a) {
    doPrintf(fatalLevel, gofmt::Sprintf(format, a...));
    exitFatal();
  }

  std::int64_t console_level() const { return console_level_; }
  std::int64_t file_level() const { return file_level_; }

  // Installs a file writer on `fd` (-1: none) and closes the previous file.
  void SetFile(int fd);
  // True when a file writer is installed.
  bool HasFile() const;

  // True when a line of `level` would be written anywhere.
  bool wants(std::int64_t level) const {
    return (level >= console_level_ && console_) || (level >= file_level_ && file_fd_.load() >= 0);
  }

  // Writes one already formatted message at `level` (no exit for fatal).
  void doPrintf(std::int64_t level, std::string_view message);

 private:
  [[noreturn]] static void exitFatal();

  const std::int64_t console_level_;
  const std::int64_t file_level_;
  std::unique_ptr<LineWriter> console_;  // null: no console output

  mutable std::mutex file_mu_;            // guards file_ and every file write
  std::unique_ptr<LineWriter> file_;      // null when there is no log file
  std::atomic<int> file_fd_{-1};          // mirrors file_ for the lock-free level check
};

// Level number of a level name, case-insensitive; unknown names are debug.
std::int64_t getLevelByString(std::string_view strLevel);

// "%02d-%02d %02d:%02d:%02d" of the local time now.
std::string getTimeHeaser();

// Opens the log file for `pathName` (making the directory) and returns its
// descriptor, or -1. The name is hourly for `level` debug, daily otherwise.
int createFileLogger(const std::string& pathName, int flag, std::int64_t level);

// A logger with the two level names and, when `pathname` is not empty, its file.
std::shared_ptr<Logger> New(std::string_view consoleLevel, std::string_view fileLevel, const std::string& pathname,
                            int flag);

// Opens the file of the current day or hour in `pathname` with gLogger's file
// level, installs it in gLogger and closes the previous one.
void RecreateFileLog(const std::string& pathname, int flag);

// Installs `logger` as gLogger when it is not null. Earlier loggers stay alive
// (other threads may still be using them) until the process ends.
void Export(std::shared_ptr<Logger> logger);

// The process logger.
Logger& gLogger();

// The clock the time header and file names read; tests install a fixed one.
using ClockFn = std::chrono::system_clock::time_point (*)();
void SetClock(ClockFn clock);
std::chrono::system_clock::time_point Now();

template <typename... A>
void Debug(std::string_view format, const A&... a) {
  gLogger().Debug(format, a...);
}
template <typename... A>
void Release(std::string_view format, const A&... a) {
  gLogger().Release(format, a...);
}
template <typename... A>
void Error(std::string_view format, const A&... a) {
  gLogger().Error(format, a...);
}
template <typename... A>
[[noreturn]] void Fatal(std::string_view format, const A&... a) {
  gLogger().Fatal(format, a...);
}

// Client text made safe for a log line: control characters escaped, cut at
// `limit` bytes.
std::string Escape(std::string_view text, std::size_t limit = 256);

}  // namespace baloot::log
