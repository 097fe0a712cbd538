/*
 * Turns Windows error codes into text and picks out the codes that mean a lack of resources. The
 * text comes from the system's message table, is converted from UTF-16 and goes with its code to
 * os_error_text_from, which gets an empty text when neither lookup finds a message.
 */
#include "common/os_error.h"
#include "common/platform_detail.h"
#include "common/win32/handle.h"
#include "common/win32/win32_text.h"

namespace platform {

std::string os_error_text(int code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // The cast keeps the bits, so a code stored as -2147024891 is looked up as 0x80070005.
  const DWORD id = static_cast<DWORD>(code);
  wchar_t* buffer = nullptr;
  // English where the system has it, so texts read alike on every machine;
  // otherwise the system's own choice of language.
  DWORD length = FormatMessageW(kFlags, nullptr, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (length == 0) {
    length = FormatMessageW(kFlags, nullptr, id, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  }
  std::string text;
  if (length != 0 && buffer != nullptr) {
    text = win32::narrow(std::wstring_view(buffer, length));
  }
  // With ALLOCATE_BUFFER the system allocates the message, so it is freed here, after the copy.
  // LocalFree accepts null, which covers two failed lookups.
  LocalFree(buffer);
  return detail::os_error_text_from(std::move(text), code);
}

OsError out_of_memory_error() {
  return OsError{ERROR_OUTOFMEMORY, "out of memory"};
}

bool detail::is_resource_code(int code) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_WORKING_SET_QUOTA:
    case ERROR_PAGEFILE_QUOTA:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_MAX_THRDS_REACHED:
      return true;
    default:
      return false;
  }
}

}  // namespace platform
