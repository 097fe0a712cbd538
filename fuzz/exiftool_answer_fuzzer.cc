// The ExifTool answer: any stdout parses without a crash, and an identity it
// gives is a fallback record with trimmed, non-blank texts and a date in the
// YYYY-MM-DD form or NO_DATE.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "lumidex/src/detectors/exiftool_cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  const std::string path = "clip.mov";
  const std::optional<lumidex::MediaIdentity> id =
      lumidex::exiftool_cli::parse_answer(0, out, path);
  if (!id) {
    return 0;
  }
  FUZZ_CHECK(id->path == path);
  FUZZ_CHECK(id->source == lumidex::IdentitySource::exiftool);
  FUZZ_CHECK(id->status == lumidex::IdentityStatus::Fallback);
  for (const std::string& field : {id->brand, id->model, id->instance_id}) {
    FUZZ_CHECK(text::is_valid_utf8(field) && fuzz::is_trimmed(field));
  }
  FUZZ_CHECK(!id->brand.empty() && !id->model.empty());
  FUZZ_CHECK(id->date_ymd == "NO_DATE" || fuzz::is_ymd(id->date_ymd));
  return 0;
}
