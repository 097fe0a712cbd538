#include "common/platform.h"
#include "common/platform_detail.h"

namespace platform {

namespace detail {

std::string os_error_text_from(std::string message, int code) {
  while (!message.empty() && (message.back() == ' ' || message.back() == '\t' ||
                              message.back() == '\r' || message.back() == '\n')) {
    message.pop_back();
  }
  if (message.empty()) {
    message = "Unknown error " + std::to_string(code);
  }
  return message + " (os error " + std::to_string(code) + ")";
}

}  // namespace detail

OsError make_os_error(int code) {
  return OsError{code, os_error_text(code)};
}

}  // namespace platform
