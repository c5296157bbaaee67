/*
 * Filters messages by level and writes them to a console descriptor and a log file. The
 * process-wide logger is reached through one atomic pointer that `Export` swaps, while `doPrintf`
 * builds a separate line for each destination and a `LineWriter` sends it out. A file is opened
 * first and then handed to `SetFile`, which owns the descriptor and closes the one it replaces.
 * Line times and file names both come from the replaceable clock.
 */
#include "log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <vector>

namespace baloot::log {

namespace {

constexpr char kReset[] = "\x1b[0m";

struct LevelStyle {
  const char* colour;
  const char* tag;
};

// Indexed by level number, so the order must follow the level constants 0 to 3.
const LevelStyle kStyles[4] = {
    {"\x1b[0m", "[D]"},
    {"\x1b[97;46m", "[R]"},
    {"\x1b[97;41m", "[E]"},
    {"\x1b[97;45m", "[F]"},
};

std::chrono::system_clock::time_point systemNow() { return std::chrono::system_clock::now(); }

std::atomic<ClockFn> gClock{&systemNow};

std::tm localNow() {
  std::time_t t = std::chrono::system_clock::to_time_t(Now());
  std::tm tm{};
  // `localtime_r` fills the caller's own struct, so threads logging at once share no result
  // buffer.
  localtime_r(&t, &tm);
  return tm;
}

std::mutex gExportMu;
// Every logger ever exported; kept so that a thread still holding a reference
// to a replaced logger never touches freed memory.
std::vector<std::shared_ptr<Logger>>& exported() {
  // Allocated and never deleted, so static destruction at exit does not free loggers that other
  // threads may still use.
  static auto* v = new std::vector<std::shared_ptr<Logger>>();
  return *v;
}

std::atomic<Logger*>& current() {
  // Made at first use: console and file level debug, no file.
  static std::atomic<Logger*> p{[] {
    auto l = std::make_shared<Logger>(debugLevel, debugLevel);
    // The atomic holds only a raw pointer; this entry is what keeps the logger alive after `l`
    // goes out of scope.
    exported().push_back(l);
    return l.get();
  }()};
  return p;
}

}  // namespace

void LineWriter::Write(std::string_view line) {
  std::string buf;
  const char* data = line.data();
  std::size_t len = line.size();
  if (line.empty() || line.back() != '\n') {
    // Text and newline are joined in one buffer, since a separate write for the newline could let
    // other output land between them.
    buf.reserve(line.size() + 1);
    buf.append(line);
    buf += '\n';
    data = buf.data();
    len = buf.size();
  }
  // The lock spans the whole loop because a write may be partial: if 60 of 100 bytes are taken, no
  // other line from this writer may come before the last 40.
  std::lock_guard<std::mutex> lk(mu_);
  while (len > 0) {
    ssize_t n = ::write(fd_, data, len);
    if (n < 0) {
      // An interrupted write is repeated with the same remainder; any other error drops the rest
      // of the line without telling the caller.
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
}

Logger::Logger(std::int64_t consoleLevel, std::int64_t fileLevel, int consoleFd)
    : console_level_(consoleLevel), file_level_(fileLevel) {
  // `console_` is not changed after construction, which lets `wants` and `doPrintf` read it
  // without a lock.
  if (consoleFd >= 0) console_ = std::make_unique<LineWriter>(consoleFd);
}

// Closes the log file only; the console descriptor stays open, as `LineWriter` does not close what
// it is given.
Logger::~Logger() { SetFile(-1); }

void Logger::SetFile(int fd) {
  std::unique_ptr<LineWriter> old;
  {
    std::lock_guard<std::mutex> lk(file_mu_);
    old = std::move(file_);
    if (fd >= 0) file_ = std::make_unique<LineWriter>(fd);
    file_fd_.store(fd);
  }
  // Closing can wait until the lock is released: file writes hold the same mutex, so after the
  // swap none can still be using the old writer.
  if (old) ::close(old->fd());
}

bool Logger::HasFile() const {
  std::lock_guard<std::mutex> lk(file_mu_);
  return file_ != nullptr;
}

void Logger::doPrintf(std::int64_t level, std::string_view message) {
  // A level outside 0 to 3 borrows the debug style, but the checks below still compare its real
  // number.
  const LevelStyle& st = kStyles[level < 0 || level > 3 ? 0 : level];
  std::string header = getTimeHeaser();
  if (level >= console_level_ && console_) {
    std::string line;
    line.reserve(header.size() + message.size() + 32);
    line += header;
    line += ' ';
    line += st.colour;
    line += ' ';
    line += st.tag;
    line += ' ';
    line += kReset;
    line += ' ';
    line += message;
    console_->Write(line);
  }
  if (level >= file_level_) {
    std::lock_guard<std::mutex> lk(file_mu_);
    // Checked again under the lock, because `wants` reads only the atomic mirror and the file may
    // have been removed since.
    if (file_) {
      std::string line;
      line.reserve(header.size() + message.size() + 4);
      line += header;
      line += st.tag;
      line += message;
      file_->Write(line);
    }
  }
}

void Logger::exitFatal() {
  // `_Exit` does not flush stdio buffers, so pending output has to be flushed here.
  std::fflush(nullptr);
  std::_Exit(1);
}

std::int64_t getLevelByString(std::string_view strLevel) {
  std::string s(strLevel);
  // The cast matters because `tolower` is undefined for negative values other than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (s == "release") return releaseLevel;
  if (s == "error") return errorLevel;
  if (s == "fatal") return fatalLevel;
  return debugLevel;
}

std::string getTimeHeaser() {
  std::tm tm = localNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d-%02d %02d:%02d:%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

int createFileLogger(const std::string& pathName, int /*flag*/, std::int64_t level) {
  if (pathName.empty()) return -1;
  std::error_code ec;
  std::filesystem::create_directories(pathName, ec);  // a failure shows at the open
  std::tm tm = localNow();
  char name[64];
  if (level == debugLevel) {
    std::snprintf(name, sizeof name, "%d%02d%02d%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour);
  } else {
    std::snprintf(name, sizeof name, "%d%02d%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  }
  std::string text = gofmt::Sprintf("createFileLogger pathName=%s fileName=%s level=%d\n", pathName, name, level);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Console lines bypass stdio, so without this flush the text could show up after later log
  // lines.
  std::fflush(stdout);
  std::string full = pathName + "/" + name;
  // Append mode continues an existing file of the same hour or day, and close-on-exec keeps the
  // descriptor out of programs started through exec.
  return ::open(full.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}

std::shared_ptr<Logger> New(std::string_view consoleLevel, std::string_view fileLevel, const std::string& pathname,
                            int flag) {
  auto logger = std::make_shared<Logger>(getLevelByString(consoleLevel), getLevelByString(fileLevel));
  if (!pathname.empty()) logger->SetFile(createFileLogger(pathname, flag, logger->file_level()));
  return logger;
}

void RecreateFileLog(const std::string& pathname, int flag) {
  Logger& l = gLogger();
  // An empty path or a failed open yields -1, which leaves the logger without a file.
  l.SetFile(createFileLogger(pathname, flag, l.file_level()));
}

void Export(std::shared_ptr<Logger> logger) {
  if (!logger) return;
  std::lock_guard<std::mutex> lk(gExportMu);
  // Ownership is recorded before the pointer is published, so a thread that loads it finds a
  // logger that stays alive.
  exported().push_back(logger);
  current().store(logger.get());
}

Logger& gLogger() { return *current().load(); }

// A null clock restores the system clock.
void SetClock(ClockFn clock) { gClock.store(clock ? clock : &systemNow); }

std::chrono::system_clock::time_point Now() { return gClock.load()(); }

std::string Escape(std::string_view text, std::size_t limit) {
  std::string out;
  // The limit counts input bytes; an escaped byte grows to four characters, so 256 control bytes
  // give 1024.
  std::size_t n = std::min(text.size(), limit);
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace baloot::log
