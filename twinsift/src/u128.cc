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
    v.hi = (v.hi << 4) | (v.lo >> 60);
    v.lo = (v.lo << 4) | static_cast<std::uint64_t>(d);
  }
  return v;
}

void write_hex(U128 value, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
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
