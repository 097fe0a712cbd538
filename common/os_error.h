#pragma once

// Failed OS calls as the platform layer reports them.

#include <string>

namespace platform {

// A failed OS call: the native error code and its text, already in the form
// "<system message> (os error N)".
struct OsError {
  int code = 0;
  std::string text;
};

// "<system message> (os error N)" for a native error code (errno on POSIX,
// GetLastError() on Windows); the system message has trailing white space removed.
std::string os_error_text(int code);
OsError make_os_error(int code);

// "out of memory": reading something into memory failed for want of it. The
// code is the platform's own for that condition (ENOMEM, ERROR_OUTOFMEMORY).
OsError out_of_memory_error();

}  // namespace platform
