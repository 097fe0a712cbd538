// normalize_ymd: a date it finds has the YYYY-MM-DD form and stands in the
// input with a '-' or ':' after the year and after the month.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "lumidex/src/date_utils.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> date = lumidex::normalize_ymd(raw);
  if (!date) {
    return 0;
  }
  FUZZ_CHECK(fuzz::is_ymd(*date));
  const std::size_t first = date->find('-');
  const std::size_t second = date->find('-', first + 1);
  bool found = false;
  for (const char a : {'-', ':'}) {
    for (const char b : {'-', ':'}) {
      std::string form = *date;
      form[first] = a;
      form[second] = b;
      found = found || raw.find(form) != std::string_view::npos;
    }
  }
  FUZZ_CHECK(found);
  return 0;
}
