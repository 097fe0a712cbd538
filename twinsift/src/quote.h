#pragma once

// How messages show a path.

#include <string>
#include <string_view>

namespace twinsift {

// The path in double quotes: \0 \t \n \r \" \\ escaped with a backslash,
// characters that are not printable and combining (grapheme-extending) marks
// as \u{hex} in lowercase; everything else, the apostrophe included, as it is.
std::string quote_path(std::string_view path);

}  // namespace twinsift
