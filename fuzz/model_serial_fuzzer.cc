// The camera attribute parsers: the model is one of the known names or none,
// and a serial is empty or an upper-cased word of the input of more than three
// ASCII letters, digits, '-' and '_'.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "lumidex/src/detectors/mediainfo_cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view attributes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> model = lumidex::mediainfo_cli::parse_sony_model(attributes);
  FUZZ_CHECK(!model || *model == "BURANO" || *model == "VENICE 1" || *model == "VENICE 2");

  const std::string serial = lumidex::mediainfo_cli::parse_serial(attributes);
  if (serial.empty()) {
    return 0;
  }
  FUZZ_CHECK(serial.size() > 3);
  FUZZ_CHECK(serial.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") ==
             std::string::npos);
  std::string upper(attributes);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  FUZZ_CHECK(upper.find(serial) != std::string::npos);
  return 0;
}
