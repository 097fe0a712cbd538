// UTF-8 decoding and the quoted path form: is_valid_utf8 agrees with a
// reference check, decode_one steps through any bytes the way to_utf8_lossy
// replaces them and calls exactly the well-formed steps valid, lossy output
// is valid and leaves valid text unchanged, and a quoted path is valid UTF-8
// in quotes with no raw control character.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/text.h"
#include "fuzz/fuzz_check.h"
#include "twinsift/src/quote.h"

namespace {

// Well-formed UTF-8: shortest forms of the scalar values only.
bool reference_valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t more = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
      more = 1;
      min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      more = 2;
      min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      more = 3;
      min = 0x10000;
    } else {
      return false;
    }
    char32_t c = lead & (0x3Fu >> more);
    if (s.size() - i <= more) {
      return false;
    }
    for (std::size_t k = 1; k <= more; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) {
        return false;
      }
      c = (c << 6) | (b & 0x3F);
    }
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += more + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const bool valid = text::is_valid_utf8(input);
  FUZZ_CHECK(valid == reference_valid(input));

  const std::string lossy = text::to_utf8_lossy(input);
  FUZZ_CHECK(reference_valid(lossy));
  FUZZ_CHECK(!valid || lossy == input);

  std::string decoded;
  for (std::string_view rest = input; !rest.empty();) {
    const text::Decoded d = text::decode_one(rest);
    FUZZ_CHECK(d.length >= 1 && d.length <= 4 && d.length <= rest.size());
    FUZZ_CHECK(d.valid == reference_valid(rest.substr(0, d.length)));
    text::append_utf8(decoded, d.c);
    rest.remove_prefix(d.length);
  }
  FUZZ_CHECK(decoded == lossy);

  const std::string quoted = twinsift::quote_path(input);
  FUZZ_CHECK(reference_valid(quoted));
  FUZZ_CHECK(quoted.size() >= 2 && quoted.front() == '"' && quoted.back() == '"');
  for (std::string_view rest = quoted; !rest.empty();) {
    const text::Decoded d = text::decode_one(rest);
    FUZZ_CHECK(d.c >= 0x20 && !(d.c >= 0x7F && d.c <= 0x9F));
    rest.remove_prefix(d.length);
  }
  return 0;
}
