#pragma once

// The process's own set-up, arguments and standard streams.

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/os_error.h"

namespace platform {

// Sets the process up once, first thing in main: the handling of its end
// (termination.h) starts. POSIX: SIGPIPE is ignored, so writing to a pipe
// whose reader went away fails with EPIPE instead of ending the process, the
// soft limit of open files is raised to the hard limit, and (glibc) freed
// blocks of up to 32 MiB are kept in the heap for reuse.
void init_process();

// The process's arguments, program name first, as UTF-8. On Windows they come
// from the wide command line and argc/argv are ignored; a sequence that is not
// valid Unicode becomes U+FFFD.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Writes bytes unchanged (no newline translation) to standard output or
// standard error. Returns the error when the stream cannot be written.
tl::expected<void, OsError> write_stdout(std::string_view bytes);
tl::expected<void, OsError> write_stderr(std::string_view bytes);

// True when standard error is an interactive terminal (POSIX) or a console
// (Windows); false for a pipe, a file, a device or no stream at all.
bool stderr_is_terminal();

}  // namespace platform
