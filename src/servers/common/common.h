// Small helpers shared by the server's packages.
//
// Thread-safety: pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace baloot::common {

// The current time in whole seconds since 1970-01-01 00:00:00 UTC.
std::int64_t GetTimeStamp();

// The compact text of `j` as clients receive it. Texts that are not valid
// UTF-8 (client input) get U+FFFD in place of the bad bytes instead of failing.
std::string DumpJson(const nlohmann::ordered_json& j);

// `text` with every byte but letters, digits and those in `plain` written
// as %XX (upper-case hexadecimal).
std::string PercentEncode(std::string_view text, std::string_view plain);
// The reverse; a % not followed by two hexadecimal digits stays as it is.
std::string PercentDecode(std::string_view text);

}  // namespace baloot::common
