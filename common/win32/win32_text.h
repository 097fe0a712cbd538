#pragma once

// Text conversions for the Win32 platform layer, kept apart from <windows.h>
// so they can be tested on their own. Only the Windows build compiles them.

#include <string>
#include <string_view>
#include <vector>

namespace platform::win32 {

// UTF-8 to UTF-16; each invalid UTF-8 sequence becomes U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; a surrogate without its partner becomes U+FFFD.
std::string narrow(std::wstring_view utf16);

// The command line that CommandLineToArgvW and the C runtime split back into
// exactly `program` followed by `args`. The program name is always quoted
// (it cannot hold a double quote); each argument is quoted only when it is
// empty or holds white space or a double quote.
std::wstring build_command_line(std::wstring_view program, const std::vector<std::wstring>& args);

}  // namespace platform::win32
