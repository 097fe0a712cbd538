#pragma once

// The one place that talks to the operating system. Every path and every
// argument crosses this interface as UTF-8; the implementations convert to
// the native form (platform_posix.cc, platform_win32.cc). No OS type appears
// here, so callers build unchanged on every platform.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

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

// The process's arguments, program name first, as UTF-8. On Windows they come
// from the wide command line and argc/argv are ignored; a sequence that is not
// valid Unicode becomes U+FFFD.
std::vector<std::string> utf8_arguments(int argc, char** argv);

// Writes bytes unchanged (no newline translation) to standard output or
// standard error. Returns false when the stream cannot be written.
bool write_stdout(std::string_view bytes);
bool write_stderr(std::string_view bytes);

// Reads a whole file. A directory is an error, as the OS reports it.
tl::expected<std::string, OsError> read_file(const std::string& path);

// Creates or truncates the file and writes all bytes.
tl::expected<void, OsError> write_file(const std::string& path, std::string_view bytes);

// Creates a directory and all missing ancestors; an existing directory is fine.
tl::expected<void, OsError> create_directories(const std::string& path);

// The parent directory part of a path ("" when the path has none), by the
// platform's separator rules.
std::string parent_path(const std::string& path);

// Metadata of the file a path names, links followed.
struct FileMeta {
  // A regular file: not a directory, device, FIFO or socket; on Windows the
  // directory attribute is clear and it is no name-surrogate reparse point.
  bool is_regular = false;
  std::uint64_t size = 0;
  // Last modification (Windows: last write) relative to the Unix epoch:
  // mtime_sec may be negative; 0 <= mtime_nsec < 1'000'000'000.
  std::int64_t mtime_sec = 0;
  std::uint32_t mtime_nsec = 0;
};

// Metadata with links followed. A missing path is an error like any other.
tl::expected<FileMeta, OsError> file_meta(const std::string& path);

// A file opened for sequential reading. Move-only; closes itself.
class InputFile {
 public:
  static tl::expected<InputFile, OsError> open(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // Reads up to buffer.size() bytes; 0 means end of file.
  tl::expected<std::size_t, OsError> read(std::span<std::byte> buffer);

 private:
  explicit InputFile(std::intptr_t handle) : m_handle(handle) {}
  std::intptr_t m_handle;
};

// What a child process left behind. A non-zero exit is data, not an error.
struct ProcessResult {
  // The exit code; a child ended by a signal, a crash or the time limit
  // reports a non-zero code here.
  int exit_code = 0;
  // True when the time limit ended the child and everything it started.
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Starts `program` by its exact path (never searched on PATH) with `args` as
// its argument vector, no shell. stdin is inherited; stdout and stderr are
// captured whole and drained together. When `time_limit` passes, the child and
// every process it started are killed and the result has timed_out set. Fails
// only when the child cannot be started or its pipes cannot be read.
tl::expected<ProcessResult, OsError> run_process(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds time_limit);

// `dir` joined with a file name by the platform's rule: the separator is left
// out when `dir` is empty or already ends in one (on Windows also after a bare
// drive such as "C:").
std::string join_path(std::string_view dir, std::string_view name);

// The form of a listed path to hand to an outside tool: a path that begins
// with "-" gets the current-folder prefix ("./" or ".\"), so no tool can take
// it for an option. Every other path is returned unchanged.
std::string tool_argument_path(std::string_view path);

}  // namespace platform
