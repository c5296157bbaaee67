// Helpers shared by the gate's own files; not for other packages.
//
// Thread-safety: callable from any thread that may block (the Redis reads
// wait for Redis).
#pragma once

#include <cstdint>
#include <string>

namespace baloot::insecureframe::gate {

// One line to standard output for the operators (never a secret).
void printLine(const std::string& text);

// The partner account bound to the user's login token in Redis; 0 when
// there is none.
std::int64_t boundVrqUid(std::int64_t userId);

}  // namespace baloot::insecureframe::gate
