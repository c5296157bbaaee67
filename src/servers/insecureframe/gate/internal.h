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
std::int64_t tokenVrqUid(std::int64_t userId);

// The user's partner account: the binding written at his last login (it
// outlives the token), else the one bound to the token; 0 when neither is
// there.
std::int64_t boundVrqUid(std::int64_t userId);

// Writes the binding of the user's last login with its own long life;
// a login without a partner account removes it.
void storePartnerBinding(std::int64_t userId, std::int64_t vrqUid);

}  // namespace baloot::insecureframe::gate
