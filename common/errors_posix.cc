#include <cerrno>
#include <cstring>

#include "common/os_error.h"
#include "common/platform_detail.h"

namespace platform {
namespace {

// strerror_r is the XSI variant (returns int) or the GNU one (returns the
// message, which may not be in the buffer); overloads pick whichever we got.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* strerror_result(const char* result, const char*) {
  return result;
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* message = strerror_result(::strerror_r(code, buffer, sizeof buffer), buffer);
  return detail::os_error_text_from(message != nullptr ? message : "", code);
}

OsError out_of_memory_error() {
  return OsError{ENOMEM, "out of memory"};
}

bool detail::is_resource_code(int code) {
  return code == EMFILE || code == ENFILE || code == EAGAIN || code == ENOMEM;
}

}  // namespace platform
