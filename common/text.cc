#include "common/text.h"

#include <algorithm>
#include <cstring>

namespace text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return b >= lo && b <= hi;
}

// Decodes the character at the front of a non-empty `s`. An invalid sequence
// spans its maximal subpart: the lead byte plus every following byte that
// could still have continued a well-formed sequence.
Decoded decode_step(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) {
    return {b0, 1, true};
  }
  std::size_t need = 0;
  // The range allowed for the second byte excludes overlong forms, surrogates
  // and values above U+10FFFF; later bytes are plain continuations.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t c = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) {
      lo = 0xA0;
    } else if (b0 == 0xED) {
      hi = 0x9F;
    }
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) {
      lo = 0x90;
    } else if (b0 == 0xF4) {
      hi = 0x8F;
    }
  } else {
    return {kReplacement, 1, false};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (i >= s.size()) {
      return {kReplacement, i, false};
    }
    const auto b = static_cast<unsigned char>(s[i]);
    if (!(i == 1 ? is_continuation(b, lo, hi) : is_continuation(b))) {
      return {kReplacement, i, false};
    }
    c = (c << 6) | (b & 0x3F);
  }
  return {c, need + 1, true};
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  // A printable ASCII character at each end is the common case, and no
  // decoding is needed to see that nothing goes: an ASCII byte is always a
  // character of its own.
  auto kept_ascii = [](char c) { return c > ' ' && c < 0x7F; };
  if (s.empty() || (kept_ascii(s.front()) && kept_ascii(s.back()))) {
    return s;
  }
  std::size_t begin = 0;
  while (begin < s.size()) {
    const Decoded step = decode_step(s.substr(begin));
    if (!step.valid || !is_white_space(step.c)) {
      break;
    }
    begin += step.length;
  }
  // Scanning forward keeps the character boundaries those of a forward
  // decode, which a backward scan over invalid bytes would not guarantee.
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    const Decoded step = decode_step(s.substr(pos));
    pos += step.length;
    if (!step.valid || !is_white_space(step.c)) {
      end = pos;
    }
  }
  return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded step = decode_step(s.substr(pos));
    const bool white = step.valid && is_white_space(step.c);
    if (white && in_word) {
      words.push_back(s.substr(word_start, pos - word_start));
      in_word = false;
    } else if (!white && !in_word) {
      word_start = pos;
      in_word = true;
    }
    pos += step.length;
  }
  if (in_word) {
    words.push_back(s.substr(word_start));
  }
  return words;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t pos = 0; pos < s.size();) {
    // Runs of ASCII, eight bytes at a time.
    while (pos + 8 <= s.size()) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + pos, 8);
      if ((word & 0x8080808080808080ULL) != 0) {
        break;
      }
      pos += 8;
    }
    if (pos >= s.size()) {
      break;
    }
    if (static_cast<unsigned char>(s[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded step = decode_step(s.substr(pos));
    if (!step.valid) {
      return false;
    }
    pos += step.length;
  }
  return true;
}

std::size_t valid_char_length(std::string_view s) {
  if (s.empty()) {
    return 0;
  }
  const Decoded step = decode_step(s);
  return step.valid ? step.length : 0;
}

std::string to_utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t pos = 0; pos < s.size();) {
    const Decoded step = decode_step(s.substr(pos));
    if (step.valid) {
      out.append(s.substr(pos, step.length));
    } else {
      append_utf8(out, kReplacement);
    }
    pos += step.length;
  }
  return out;
}

Decoded decode_one(std::string_view s) {
  if (s.empty()) {
    return {kReplacement, 0, false};
  }
  return decode_step(s);
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    c = kReplacement;
  }
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::vector<std::string_view> split_paths_list(std::string_view text) {
  std::vector<std::string_view> paths;
  // Room for every line at once: a list of a million paths would otherwise
  // be copied over and over as the vector grows.
  paths.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  for_each_listed_path(text, [&paths](std::string_view path) { paths.push_back(path); });
  return paths;
}

int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
  }
  if (s.empty()) {
    return std::nullopt;
  }
  constexpr std::uint64_t kMax = UINT64_MAX;
  std::uint64_t value = 0;
  for (const char ch : s) {
    if (ch < '0' || ch > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(ch - '0');
    if (value > (kMax - digit) / 10) {
      return std::nullopt;
    }
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace text
