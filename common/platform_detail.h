#pragma once

// Pieces both platform implementations share; not for use outside them.

#include <string>

namespace platform::detail {

// "<message> (os error N)" from the system's message for `code`: trailing
// white space removed, "Unknown error N" when the system has no text.
std::string os_error_text_from(std::string message, int code);

}  // namespace platform::detail
