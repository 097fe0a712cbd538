#pragma once

// The 128-bit hash value the stages pass around.

#include <compare>
#include <cstddef>
#include <cstdint>

namespace twinsift {

// An unsigned 128-bit hash; `hi` is the most significant half. A plain struct
// rather than a compiler extension so it builds warning-free everywhere.
struct U128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  friend auto operator<=>(const U128&, const U128&) = default;
};

struct U128Hash {
  std::size_t operator()(const U128& v) const noexcept {
    // The value is already a uniformly distributed digest.
    return static_cast<std::size_t>(v.lo ^ (v.hi * 0x9E3779B97F4A7C15ULL));
  }
};

}  // namespace twinsift
