#pragma once

// Whether an operation waited for a device, told by its time alone where the
// system cannot be asked.

#include <chrono>
#include <cstdint>

namespace waited {

// Memory answers a call in microseconds and copies gigabytes a second: an
// operation that took longer than that for `bytes` of data waited. A thread
// the system put aside for a moment looks slow too, so one such operation
// decides nothing.
inline bool for_device(std::chrono::steady_clock::duration elapsed, std::uint64_t bytes) {
  return elapsed > std::chrono::microseconds(50) + std::chrono::nanoseconds(bytes / 2);
}

}  // namespace waited
