#pragma once

// Picking a calendar date out of a tool's date text.

#include <optional>
#include <string>
#include <string_view>

namespace lumidex {

// The first date of the form YYYY?MM?DD in the trimmed text, where each ? is
// '-' or ':' and a digit is any Unicode decimal digit (kept as it stands),
// rewritten as YYYY-MM-DD. Nothing when the text holds no such date. No range
// check: 0000-00-00 and 2024-13-45 come back as they are.
std::optional<std::string> normalize_ymd(std::string_view raw);

}  // namespace lumidex
