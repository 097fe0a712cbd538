#pragma once

// The 128-bit hash value and its text form.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace twinsift {

// An unsigned 128-bit hash; `hi` is the most significant half. A plain struct
// rather than a compiler extension so it builds warning-free everywhere.
struct U128 {
  std::uint64_t hi = 0;
  std::uint64_t lo = 0;
  friend auto operator<=>(const U128&, const U128&) = default;
};

// The value of 32 hexadecimal digits (either case, white space around them
// ignored, an optional '+' in place of the first digit); nothing otherwise.
std::optional<U128> hex_to_u128(std::string_view text);

// The value of a text exactly as write_hex writes it (32 lowercase digits,
// nothing around them); nothing for any other text.
std::optional<U128> written_hex_value(std::string_view text);

// Exactly 32 lowercase hexadecimal digits, zero-padded.
std::string u128_to_hex(U128 value);

// The same 32 digits written to out[0..32).
void write_hex(U128 value, char* out);

}  // namespace twinsift
