#pragma once

// Files, folders and paths.
//
// Every open below that fails for want of resources (open files, memory)
// while something else this process opened through this layer is still open
// (a file, a folder handle, a running child) waits until one of those is
// closed and tries again; when nothing of ours is open it fails at once.
// A thread must therefore not hold a file open while it opens another one
// that may have to wait for it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/os_error.h"

namespace platform {

// Reads a whole file: a regular one, a pipe (waited for) or a device. A
// directory is an error, as the OS reports it; so is a file that does not fit
// in memory (out_of_memory_error).
tl::expected<std::string, OsError> read_file(const std::string& path);

// Creates or truncates the file and writes all bytes.
tl::expected<void, OsError> write_file(const std::string& path, std::string_view bytes);

// Creates a directory and all missing ancestors; an existing directory is fine.
tl::expected<void, OsError> create_directories(const std::string& path);

// The parent directory part of a path ("" when the path has none), by the
// platform's separator rules.
std::string parent_path(const std::string& path);

// `dir` joined with a file name by the platform's rule: the separator is left
// out when `dir` is empty or already ends in one (on Windows also after a bare
// drive such as "C:").
std::string join_path(std::string_view dir, std::string_view name);

// The form of a listed path to hand to an outside tool: a path that begins
// with "-" gets the current-folder prefix ("./" or ".\"), so no tool can take
// it for an option. Every other path is returned unchanged.
std::string tool_argument_path(std::string_view path);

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
  // Where the file lies, as far as the same call tells: the device that
  // holds it and the file's number there (POSIX: st_dev and the inode
  // number, which on most file systems follows the order in which files
  // were given their place). Windows: the device is the volume the path
  // names (its drive or share) and the number 0, which the call does not
  // tell (file_number below does).
  std::uint64_t device = 0;
  std::uint64_t file_number = 0;
};

// Metadata with links followed. A missing path is an error like any other.
tl::expected<FileMeta, OsError> file_meta(const std::string& path);

// The file's number on its device (links followed), for where FileMeta
// leaves it 0: on Windows telling it takes an open of its own, worth it only
// where the order of reads pays (NTFS numbers files in the order they were
// given their record, which mostly follows where their data went). 0 when
// it cannot be told.
std::uint64_t file_number(const std::string& path);

// Sets the last modification time of the file at `path` (links followed).
tl::expected<void, OsError> set_modified_time(const std::string& path,
                                              std::chrono::system_clock::time_point time);

// A number that orders the files of one device by where their data begins:
// the place of the first extent of the file at `path` (Linux FIEMAP, Windows
// the retrieval pointers of the file's first cluster). Nothing when the
// system does not tell it (no extents, an empty file, a file system that
// keeps no map), or the file cannot be opened.
std::optional<std::uint64_t> data_place(const std::string& path);

// Whether both paths name one existing file, links followed: the same file
// number on the same device (Windows: file index and volume serial number).
// False when either cannot be looked at.
bool same_file(const std::string& a, const std::string& b);

// Gives the calling thread a table of open files of its own, a copy of the
// process's, so that its opens and closes take no lock that other threads
// take. For a thread that closes every file it opens and hands none to
// another thread. Only its own closes make room in its table, which starts
// as full as the process's was. Where the system refuses, or keeps one table
// per process anyway (Windows), nothing changes.
void own_file_table();

// A regular file opened for sequential reading. Move-only; closes itself.
class InputFile {
 public:
  // Opening never waits on the file itself: a path that names anything but a
  // regular file (a FIFO, a device, a folder) fails at once.
  static tl::expected<InputFile, OsError> open(const std::string& path);
  InputFile(InputFile&& other) noexcept;
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  // The file's length when it was opened; it may change while it is read.
  std::uint64_t size() const { return m_size; }

  // The open file's metadata now, as file_meta gives it (Windows: device and
  // file number 0).
  tl::expected<FileMeta, OsError> meta() const;

  // Tells the system the file will be read from start to end, so it reads
  // ahead further. Worth a call only for large files.
  void advise_sequential();

  // Reads up to buffer.size() bytes; 0 means end of file.
  tl::expected<std::size_t, OsError> read(std::span<std::byte> buffer);

  // What read_telling gives.
  struct Told {
    std::size_t bytes = 0;
    // The read had to wait for the device: its data was not in memory
    // (Linux: a read that may not wait found it missing; Windows: the read
    // took longer than a copy from memory takes).
    bool waited = false;
  };
  // Reads as read() does, and tells whether the read waited for the device.
  tl::expected<Told, OsError> read_telling(std::span<std::byte> buffer);

 private:
  // Takes over an open native handle.
  InputFile(std::intptr_t handle, std::uint64_t size);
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
  // Takes over an open native handle.
  explicit OutputFile(std::intptr_t handle);
  std::intptr_t m_handle;
};

// Metadata for many paths in a row, as file_meta gives it, but cheaper where
// paths share folders: the folder of the last path stays open, and a path in
// that same folder costs a lookup of its last part only (POSIX; elsewhere
// every call is a plain one). A folder that cannot be opened is looked
// through by plain calls for the rest of its paths. One per thread; it holds
// one folder handle.
// Files are opened by their whole paths (InputFile::open): opening through a
// kept folder was no faster from memory, even for paths of 18 parts, and
// slower from a disk, where reading threads take files in the order their
// data lies: the folders' own opens and closes cost more than the shorter
// walks saved.
class PathResolver {
 public:
  PathResolver() = default;
  PathResolver(const PathResolver&) = delete;
  PathResolver& operator=(const PathResolver&) = delete;
  ~PathResolver();

  tl::expected<FileMeta, OsError> meta(std::string_view path);

 private:
  std::string m_folder;
  std::intptr_t m_handle = -1;
  // m_folder is not to be opened again: plain calls serve its paths.
  bool m_folder_failed = false;
};

}  // namespace platform
