// The process-wide random source of the server frame: one engine behind a
// mutex, seeded from the operating system's entropy (dealer-free draws such
// as chair choices, robot picks and displayed online counts).
//
// Thread-safety: callable from any thread.
#pragma once

#include <cstdint>

namespace baloot::utils {

// A uniform draw from 0..n-1; 0 when n <= 0.
std::int64_t RandIntn(std::int64_t n);

}  // namespace baloot::utils
