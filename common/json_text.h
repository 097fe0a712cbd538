#pragma once

// JSON string escaping shared by every document both programs write.

#include <string>
#include <string_view>

namespace json_text {

// Appends `s` as a JSON string with its quotes: '"' and '\' get a backslash,
// U+0008/9/A/C/D become \b \t \n \f \r, the rest below U+0020 \u00xx with
// lower-case hex; everything else, U+007F and non-ASCII included, as it is.
void append_string(std::string& out, std::string_view s);

}  // namespace json_text
