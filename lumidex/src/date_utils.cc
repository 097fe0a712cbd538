#include "lumidex/src/date_utils.h"

#include <cstddef>

#include "common/text.h"

namespace lumidex {
namespace {

// Matches `count` decimal digits at the front of `s`; on success advances `s`
// past them and returns the bytes they took.
std::optional<std::string_view> take_digits(std::string_view& s, int count) {
  std::size_t length = 0;
  for (int i = 0; i < count; ++i) {
    if (length >= s.size()) {
      return std::nullopt;
    }
    const text::Decoded d = text::decode_one(s.substr(length));
    if (!text::is_decimal_digit(d.c)) {
      return std::nullopt;
    }
    length += d.length;
  }
  const std::string_view digits = s.substr(0, length);
  s.remove_prefix(length);
  return digits;
}

bool take_separator(std::string_view& s) {
  if (s.empty() || (s.front() != '-' && s.front() != ':')) {
    return false;
  }
  s.remove_prefix(1);
  return true;
}

// The date that starts exactly at the front of `s`, if any. The pattern has no
// alternatives of different length, so one attempt per start position decides.
std::optional<std::string> match_at(std::string_view s) {
  const auto year = take_digits(s, 4);
  if (!year || !take_separator(s)) {
    return std::nullopt;
  }
  const auto month = take_digits(s, 2);
  if (!month || !take_separator(s)) {
    return std::nullopt;
  }
  const auto day = take_digits(s, 2);
  if (!day) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(year->size() + month->size() + day->size() + 2);
  out.append(*year).append("-").append(*month).append("-").append(*day);
  return out;
}

}  // namespace

std::optional<std::string> normalize_ymd(std::string_view raw) {
  const std::string_view s = text::trim(raw);
  // Start positions advance by whole characters, so a match never begins in
  // the middle of a multi-byte digit.
  for (std::size_t pos = 0; pos < s.size(); pos += text::decode_one(s.substr(pos)).length) {
    if (auto date = match_at(s.substr(pos))) {
      return date;
    }
  }
  return std::nullopt;
}

}  // namespace lumidex
