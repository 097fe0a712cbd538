// The MediaInfo report: any stdout, invalid UTF-8 included, parses without a
// crash; a tag's text is trimmed and not empty; and an identity it gives is a
// certified Sony record of a known model, with a serial of the allowed
// characters or none and a date in the YYYY-MM-DD form or NO_DATE.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "lumidex/src/detectors/mediainfo_cli.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view out(reinterpret_cast<const char*>(data), size);
  const std::string path = "A001.mxf";
  if (const auto tag = lumidex::mediainfo_cli::extract_tag(out, "Recorded_Date")) {
    FUZZ_CHECK(!tag->empty() && fuzz::is_trimmed(*tag));
  }
  const std::optional<lumidex::MediaIdentity> id =
      lumidex::mediainfo_cli::parse_report(0, out, path);
  if (!id) {
    return 0;
  }
  FUZZ_CHECK(id->path == path);
  FUZZ_CHECK(id->brand == "Sony");
  FUZZ_CHECK(id->model == "BURANO" || id->model == "VENICE 1" || id->model == "VENICE 2");
  FUZZ_CHECK(id->source == lumidex::IdentitySource::mediainfo);
  FUZZ_CHECK(id->status == lumidex::IdentityStatus::Certified);
  FUZZ_CHECK(id->instance_id.empty() || id->instance_id.size() > 3);
  FUZZ_CHECK(id->instance_id.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") ==
             std::string::npos);
  FUZZ_CHECK(id->date_ymd == "NO_DATE" || fuzz::is_ymd(id->date_ymd));
  return 0;
}
