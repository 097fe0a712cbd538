// Hash text: hex_to_u128 agrees with a parse through std::from_chars, its
// values print and parse back unchanged, and so does any 128-bit value.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "twinsift/src/u128.h"

namespace {

// 32 hexadecimal digits after trimming, the first of them possibly a '+'.
std::optional<twinsift::U128> reference_parse(std::string_view input) {
  std::string digits(text::trim(input));
  if (digits.size() != 32) {
    return std::nullopt;
  }
  if (digits.front() == '+') {
    digits.front() = '0';
  }
  twinsift::U128 v;
  const char* mid = digits.data() + 16;
  const char* end = digits.data() + 32;
  const auto hi = std::from_chars(digits.data(), mid, v.hi, 16);
  const auto lo = std::from_chars(mid, end, v.lo, 16);
  if (hi.ec != std::errc() || hi.ptr != mid || lo.ec != std::errc() || lo.ptr != end) {
    return std::nullopt;
  }
  return v;
}

void check_round_trip(twinsift::U128 v) {
  const std::string hex = twinsift::u128_to_hex(v);
  FUZZ_CHECK(hex.size() == 32);
  FUZZ_CHECK(hex.find_first_not_of("0123456789abcdef") == std::string::npos);
  FUZZ_CHECK(twinsift::hex_to_u128(hex) == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<twinsift::U128> parsed = twinsift::hex_to_u128(input);
  FUZZ_CHECK(parsed == reference_parse(input));
  if (parsed) {
    check_round_trip(*parsed);
  }
  if (size >= 16) {
    twinsift::U128 raw;
    std::memcpy(&raw.hi, data, 8);
    std::memcpy(&raw.lo, data + 8, 8);
    check_round_trip(raw);
  }
  return 0;
}
