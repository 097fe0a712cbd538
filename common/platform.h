#pragma once

// The one place that talks to the operating system. Every path and every
// argument crosses this interface as UTF-8; the implementations convert to
// the native form (platform_posix.cc, platform_win32.cc). No OS type appears
// here, so callers build unchanged on every platform.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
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

// "out of memory": reading something into memory failed for want of it. The
// code is the platform's own for that condition (ENOMEM, ERROR_OUTOFMEMORY).
OsError out_of_memory_error();

// True for an error that says the system lacks a resource right now (open
// files, processes, memory), so the same call may succeed once some is freed.
bool is_resource_error(const OsError& error);

// Sets the process up once, first thing in main. POSIX: SIGPIPE is ignored, so
// writing to a pipe whose reader went away fails with EPIPE instead of ending
// the process, and the soft limit of open files is raised to the hard limit.
// Windows: nothing to do.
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

// Which files read_file accepts.
enum class FileKind {
  Any,          // whatever can be read: a pipe (waited for) or a device too
  RegularOnly,  // anything else fails at once, without waiting on it
};

// Reads a whole file. A directory is an error, as the OS reports it; so is a
// file that does not fit in memory (out_of_memory_error).
tl::expected<std::string, OsError> read_file(const std::string& path,
                                             FileKind kind = FileKind::Any);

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

// A regular file opened for sequential reading. Move-only; closes itself.
class InputFile {
 public:
  // Opening never waits: a path that names anything but a regular file (a
  // FIFO, a device, a folder) fails at once.
  static tl::expected<InputFile, OsError> open(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The file's length when it was opened; it may change while it is read.
  std::uint64_t size() const { return m_size; }

  // Tells the system the file will be read from start to end, so it reads
  // ahead further. Worth a call only for large files.
  void advise_sequential();

  // Reads up to buffer.size() bytes; 0 means end of file.
  tl::expected<std::size_t, OsError> read(std::span<std::byte> buffer);

 private:
  friend class PathResolver;
  InputFile(std::intptr_t handle, std::uint64_t size) : m_handle(handle), m_size(size) {}
  std::intptr_t m_handle;
  std::uint64_t m_size = 0;
};

// A file being written: created or truncated when opened, then written in
// as many pieces as the caller likes. Move-only; close() reports the error a
// delayed write may give, and a file not closed is closed silently.
class OutputFile {
 public:
  static tl::expected<OutputFile, OsError> create(const std::string& path);
  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&& other) noexcept;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  tl::expected<void, OsError> write(std::string_view bytes);
  tl::expected<void, OsError> close();

 private:
  explicit OutputFile(std::intptr_t handle) : m_handle(handle) {}
  std::intptr_t m_handle;
};

// Metadata and opening for many paths in a row, as file_meta and
// InputFile::open give them, but cheaper where paths share folders: the
// folder of the last path stays open, and a path in that same folder costs a
// lookup of its last part only (POSIX; elsewhere every call is a plain one).
// One per thread; it holds one folder handle.
class PathResolver {
 public:
  PathResolver() = default;
  PathResolver(const PathResolver&) = delete;
  PathResolver& operator=(const PathResolver&) = delete;
  ~PathResolver();

  tl::expected<FileMeta, OsError> meta(std::string_view path);
  tl::expected<InputFile, OsError> open(std::string_view path);

 private:
  std::string m_folder;
  std::intptr_t m_handle = -1;
};

// What a child process left behind. A non-zero exit is data, not an error.
struct ProcessResult {
  // The exit code; a child ended by a signal, a crash or a kill for passing a
  // limit reports a non-zero code here.
  int exit_code = 0;
  // The time limit passed: the child and everything it started were killed.
  bool timed_out = false;
  // A stream passed the output cap: the child and everything it started were
  // killed, and that stream holds only its first `output_cap` bytes.
  bool output_capped = false;
  std::string out;
  std::string err;
};

// A time limit this long or longer counts as none.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::hours(24 * 365 * 100);

// How run_process ends a child that passes a limit, on every platform: the
// child and every process it started are killed at once; the pipes are read
// for at most this much longer (a process that escaped the kill may still hold
// them) and the child's exit is waited for as long; then the result is
// returned, whatever still runs.
inline constexpr std::chrono::seconds kGraceAfterKill{5};

// Starts `program` by its exact path (never searched on PATH) with `args` as
// its argument vector, no shell. stdin is inherited; stdout and stderr are
// drained together and kept up to `output_cap` bytes each. Passing the time
// limit or the cap kills the child's whole tree (see kGraceAfterKill). When a
// start fails for want of resources while other children of this process run,
// it waits for one of them to end and tries again. Fails only when the child
// cannot be started or its pipes cannot be read.
tl::expected<ProcessResult, OsError> run_process(
    const std::string& program, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit,
    std::size_t output_cap = std::numeric_limits<std::size_t>::max());

// `dir` joined with a file name by the platform's rule: the separator is left
// out when `dir` is empty or already ends in one (on Windows also after a bare
// drive such as "C:").
std::string join_path(std::string_view dir, std::string_view name);

// The form of a listed path to hand to an outside tool: a path that begins
// with "-" gets the current-folder prefix ("./" or ".\"), so no tool can take
// it for an option. Every other path is returned unchanged.
std::string tool_argument_path(std::string_view path);

}  // namespace platform
