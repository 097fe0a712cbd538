/*
 * Checks the conversions between a 128-bit value and its 32 hex digits. hex_to_u128 is the lenient
 * reader, which allows upper case, white space around the text and a leading '+', while
 * written_hex_value takes only the form that is written. The last test sends values through
 * u128_to_hex and back through both readers, so a change to the written form must suit all three.
 */
#include "twinsift/src/u128.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

constexpr std::uint64_t kMax64 = UINT64_MAX;

TEST(HexToU128, AcceptsAndRejects) {
  const U128 pattern{0x0123456789abcdefULL, 0x0123456789abcdefULL};
  struct Row {
    std::string text;
    std::optional<U128> expected;
  };
  // A '+' counts towards the 32 characters: with 31 digits after it the value is the one a leading
  // 0 would give, here `pattern` again. White space is dropped at the ends only; a space between
  // digits is refused.
  const std::vector<Row> rows = {
      {"0123456789abcdef0123456789abcdef", pattern},
      {"0123456789ABCDEF0123456789ABCDEF", pattern},
      {"  0123456789abcdef0123456789abcdef\t\n", pattern},
      {"\xC2\xA0"
       "0123456789abcdef0123456789abcdef\xE3\x80\x80",
       pattern},                                      // U+00A0, U+3000
      {"+123456789abcdef0123456789abcdef", pattern},  // '+' and 31 digits
      {"ffffffffffffffffffffffffffffffff", U128{kMax64, kMax64}},
      {"00000000000000000000000000000000", U128{0, 0}},
      {"0x23456789abcdef0123456789abcdef", std::nullopt},
      {"0123456789abcdef0123456789abcde", std::nullopt},    // 31 digits
      {"0123456789abcdef0123456789abcdef0", std::nullopt},  // 33 digits
      {"-123456789abcdef0123456789abcdef", std::nullopt},
      {"++23456789abcdef0123456789abcdef", std::nullopt},
      {"0123456789abcdeg0123456789abcdef", std::nullopt},
      {"0123456789abcdef 123456789abcdef", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hex_to_u128(row.text), row.expected) << row.text;
  }
}

// Only the very form write_hex gives: a stored text in any other form must
// be written back as it came.
TEST(WrittenHexValue, OnlyThirtyTwoLowercaseDigits) {
  // The halves differ, so a reader that swapped them would fail: the first 16 digits are the high
  // half.
  const U128 pattern{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  const struct {
    std::string text;
    std::optional<U128> expected;
  } rows[] = {
      {"0123456789abcdeffedcba9876543210", pattern},
      {"ffffffffffffffffffffffffffffffff", U128{kMax64, kMax64}},
      {"00000000000000000000000000000000", U128{0, 0}},
      {"0123456789ABCDEFfedcba9876543210", std::nullopt},
      {" 0123456789abcdeffedcba987654321", std::nullopt},
      {"0123456789abcdeffedcba9876543210 ", std::nullopt},
      {"+123456789abcdeffedcba9876543210", std::nullopt},
      {"0123456789abcdefgedcba9876543210", std::nullopt},
      {"0123456789abcdef/edcba9876543210", std::nullopt},  // '/' and ':' border the digits
      {"0123456789abcdef:edcba9876543210", std::nullopt},
      {"0123456789abcdef`edcba9876543210", std::nullopt},  // '`' borders 'a'
      {"", std::nullopt},
  };
  // Most refused rows are 32 characters long, such as the space with 31 digits, so a check of the
  // length alone would let them pass; each character has to be looked at.
  for (const auto& row : rows) {
    EXPECT_EQ(written_hex_value(row.text), row.expected) << row.text;
  }
}

TEST(U128ToHex, LowercaseZeroPaddedAndRoundTrips) {
  EXPECT_EQ(u128_to_hex(U128{0, 0}), "00000000000000000000000000000000");
  EXPECT_EQ(u128_to_hex(U128{0, 1}), "00000000000000000000000000000001");
  // Each half is padded by itself: abcdef gets ten zeros in front, and the low half still writes
  // all its 16.
  EXPECT_EQ(u128_to_hex(U128{0xABCDEFULL, 0}), "0000000000abcdef0000000000000000");
  // The values with only bit 63 of a half set catch a shift that treats the half as signed or
  // carries into the other.
  const std::vector<U128> values = {{0, 0},
                                    {0, 1},
                                    {1, 0},
                                    {kMax64, kMax64},
                                    {1ULL << 63, 0},
                                    {0, 1ULL << 63},
                                    {0x99aa06d3014798d8ULL, 0x6001c324468d497fULL}};
  for (const U128& v : values) {
    EXPECT_EQ(hex_to_u128(u128_to_hex(v)), v) << u128_to_hex(v);
    // The strict reader also proves the form of the text, since hex_to_u128 would take upper case
    // too.
    EXPECT_EQ(written_hex_value(u128_to_hex(v)), v) << u128_to_hex(v);
  }
}

}  // namespace
}  // namespace twinsift
