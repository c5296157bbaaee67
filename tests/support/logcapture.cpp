#include "logcapture.h"

#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace baloot::testsupport {

LogCapture::LogCapture(std::int64_t level) : path_(dir_ / "log.txt"), previous_(log::gLogger()) {
  // No console: the file writer is the one a logger closes safely under its
  // own lock, so a straggling thread never writes into a reused descriptor.
  capture_ = std::make_shared<log::Logger>(log::fatalLevel + 1, level, -1);
  capture_->SetFile(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600));
  log::Export(capture_);
}

LogCapture::~LogCapture() {
  // The exported list keeps every logger alive, so a non-owning handle suffices.
  log::Export(std::shared_ptr<log::Logger>(&previous_, [](log::Logger*) {}));
  capture_->SetFile(-1);
}

std::string LogCapture::Text() const {
  std::ifstream in(path_, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool LogCapture::Has(const std::string& text) const { return Text().find(text) != std::string::npos; }

int LogCapture::Count(const std::string& text) const {
  const std::string all = Text();
  int n = 0;
  for (auto p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) ++n;
  return n;
}

// Writes append, so they carry on at the new end.
void LogCapture::Clear() {
  std::error_code ignored;
  std::filesystem::resize_file(path_, 0, ignored);
}

std::string LogCapture::Messages() const {
  // A line is "MM-DD hh:mm:ss" then a three-character tag such as "[R]".
  constexpr std::size_t kHeader = 14 + 3;
  std::string out;
  std::istringstream in(Text());
  for (std::string line; std::getline(in, line);) out += (line.size() > kHeader ? line.substr(kHeader) : "") + "\n";
  return out;
}

}  // namespace baloot::testsupport
