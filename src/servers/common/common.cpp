/*
 * Clock, JSON text and percent-coding helpers that keep no state between calls; the two percent
 * functions work on single bytes, not on characters.
 */
#include "servers/common/common.h"

#include <cctype>

#include <chrono>

namespace baloot::common {

std::int64_t GetTimeStamp() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string DumpJson(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string PercentEncode(std::string_view text, std::string_view plain) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so that a byte from 0x80 up still gives an index from 0 to 15 into `hex` below.
  for (unsigned char c : text) {
    if (std::isalnum(c) || plain.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string PercentDecode(std::string_view text) {
  // Clearing bit 0x20 turns a-f into A-F: "%2f" gives 2 * 16 + 15 = 47, a slash. Valid only for
  // characters that passed isxdigit.
  auto value = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c & ~0x20) - 'A' + 10; };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so a trailing "%4" is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace baloot::common
