#pragma once

// The MediaInfo detector: certifies the Sony cinema cameras whose model codes
// appear in the camera attributes of the tool's XML report.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumidex/src/detectors/outcome.h"
#include "lumidex/src/models.h"

namespace lumidex::mediainfo_cli {

// The tool's arguments for one file (the program itself not included).
std::vector<std::string> tool_arguments(const std::string& path);

// The trimmed content of the first <name>...</name> in the report, with
// &lt; &gt; &amp; decoded in that order; nothing when the start tag (exactly,
// without attributes) or its end tag is missing, or the content is blank.
std::optional<std::string> extract_tag(std::string_view report, std::string_view name);

// The model name of the first known code (in table order, not text order)
// that the upper-cased text contains; nothing when none does.
std::optional<std::string> parse_sony_model(std::string_view attributes);

// The last white-space separated word that is not a version mark, is longer
// than 3 bytes and holds only ASCII letters, digits, '-' and '_', upper-cased;
// the empty text when there is none.
std::string parse_serial(std::string_view attributes);

// The identity in one finished run's report, or nothing when the exit code is
// not 0 or the camera attributes name no known model. `out` may hold invalid
// UTF-8. The record's path is `path` as given.
std::optional<MediaIdentity> parse_report(int exit_code, std::string_view out,
                                          const std::string& path);

// Runs the tool at `exe` on the file; an error when the tool cannot be run.
DetectOutcome detect(const std::string& path, const std::string& exe);

}  // namespace lumidex::mediainfo_cli
