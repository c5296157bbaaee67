// User status values kept in every UserInfo and sent to clients.
#pragma once

#include <cstdint>

namespace baloot::user {

constexpr std::int64_t UserStatus_NotLogin = 0;
constexpr std::int64_t UserStatus_Free = 1;
constexpr std::int64_t UserStatus_Sit = 2;
constexpr std::int64_t UserStatus_Ready = 3;
constexpr std::int64_t UserStatus_Play = 4;
constexpr std::int64_t UserStatus_Watch = 5;
constexpr std::int64_t UserStatus_Offline = 6;

}  // namespace baloot::user
