// The workers argument: for every text the limit is what std::from_chars
// makes of a plain decimal (one leading '+' allowed; 0 means 1), and 8 for
// anything else, a value above 64 bits included.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "lumidex/src/cli.h"

namespace {

std::uint64_t reference_workers(std::string_view argument) {
  constexpr std::uint64_t kDefault = 8;
  std::string_view digits = argument;
  if (digits.starts_with('+')) {
    digits.remove_prefix(1);
  }
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
    return kDefault;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return kDefault;
  }
  return value == 0 ? 1 : value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view argument(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(lumidex::workers_from_argument(argument) == reference_workers(argument));
  return 0;
}
