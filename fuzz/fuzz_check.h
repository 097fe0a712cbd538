#pragma once

// What the fuzz targets share: a property check that holds in every build
// type (no NDEBUG) and aborts, which libFuzzer records as a crash with the
// input that caused it, and checks of text shapes several targets expect.

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/text.h"

#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (false)

namespace fuzz {

// Takes `count` Unicode decimal digits from the front of `s`.
inline bool take_digits(std::string_view& s, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const text::Decoded d = text::decode_one(s);
    if (s.empty() || !text::is_decimal_digit(d.c)) {
      return false;
    }
    s.remove_prefix(d.length);
  }
  return true;
}

// Four, two and two Unicode decimal digits joined by '-': what normalize_ymd
// gives, ten ASCII bytes when the digits are ASCII.
inline bool is_ymd(std::string_view s) {
  const auto take_hyphen = [&s] {
    if (s.empty() || s.front() != '-') {
      return false;
    }
    s.remove_prefix(1);
    return true;
  };
  return take_digits(s, 4) && take_hyphen() && take_digits(s, 2) && take_hyphen() &&
         take_digits(s, 2) && s.empty();
}

inline bool is_trimmed(std::string_view s) {
  return text::trim(s) == s;
}

}  // namespace fuzz
