/*
 * Converts between a 128-bit value and its 32 hexadecimal digits, most significant first, with a
 * lenient reader, a strict one and a writer.
 */
#include "twinsift/src/u128.h"

#include "common/text.h"

namespace twinsift {

std::optional<U128> hex_to_u128(std::string_view text) {
  const std::string_view t = text::trim(text);
  if (t.size() != 32) {
    return std::nullopt;
  }
  std::size_t i = t[0] == '+' ? 1 : 0;
  U128 v;
  for (; i < t.size(); ++i) {
    const int d = text::hex_digit_value(static_cast<unsigned char>(t[i]));
    if (d < 0) {
      return std::nullopt;
    }
    // The top four bits of `lo` move into `hi` before `lo` is shifted, or they would be lost.
    v.hi = (v.hi << 4) | (v.lo >> 60);
    v.lo = (v.lo << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

std::optional<U128> written_hex_value(std::string_view text) {
  if (text.size() != 32) {
    return std::nullopt;
  }
  U128 v;
  for (std::size_t i = 0; i < 32; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint64_t d = 0;
    // The subtraction is unsigned, so a character below '0' wraps to a huge number and fails the
    // test, as 'A' does against 'a'.
    if (c - unsigned{'0'} < 10) {
      d = c - unsigned{'0'};
    } else if (c - unsigned{'a'} < 6) {
      d = c - unsigned{'a'} + 10;
    } else {
      return std::nullopt;
    }
    std::uint64_t& half = i < 16 ? v.hi : v.lo;
    half = (half << 4) | d;
  }
  return v;
}

void write_hex(U128 value, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Digits are taken from the low end, so i = 0 fills out[15] and out[31].
  for (int i = 0; i < 16; ++i) {
    out[15 - i] = kDigits[(value.hi >> (4 * i)) & 0xF];
    out[31 - i] = kDigits[(value.lo >> (4 * i)) & 0xF];
  }
}

std::string u128_to_hex(U128 value) {
  std::string out(32, '0');
  write_hex(value, out.data());
  return out;
}

}  // namespace twinsift
