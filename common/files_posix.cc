#include <cerrno>
#include <climits>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include <fcntl.h>
#if defined(__linux__)
#include <linux/fiemap.h>
#include <linux/fs.h>
#endif
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "common/files.h"
#include "common/platform_detail.h"
#include "common/posix/fd.h"

namespace platform {
namespace {

using detail::has_nul;
using posix::Fd;

tl::unexpected<OsError> invalid_argument() {
  return tl::unexpected(make_os_error(EINVAL));
}

tl::unexpected<OsError> last_error() {
  return tl::unexpected(make_os_error(errno));
}

FileMeta meta_from_stat(const struct stat& st) {
  FileMeta meta;
  meta.is_regular = S_ISREG(st.st_mode);
  meta.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  meta.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  meta.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  meta.device = static_cast<std::uint64_t>(st.st_dev);
  meta.file_number = static_cast<std::uint64_t>(st.st_ino);
  return meta;
}

// Opens a regular file for reading, with its size. The open does not wait:
// a FIFO without a writer would otherwise block it for ever, and a device
// could act on being opened. Anything but a regular file is refused. The
// file stays in non-blocking mode, which reads of a regular file ignore; see
// read_some for a file system that does not. No retry for resources here:
// callers wrap it.
tl::expected<std::pair<Fd, std::uint64_t>, OsError> open_regular(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return last_error();
  }
  if (!S_ISREG(st.st_mode)) {
    return tl::unexpected(make_os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  return std::pair{std::move(fd), meta_from_stat(st).size};
}

// ::open, for an attempt under the layer's resource policy.
tl::expected<Fd, OsError> open_fd(const std::string& path, int flags) {
  Fd fd(::open(path.c_str(), flags, 0666));
  if (!fd.valid()) {
    return last_error();
  }
  return fd;
}

// read() that retries after a signal, and after EAGAIN from a file system
// (FUSE) that honours non-blocking mode on a regular file, in blocking mode.
ssize_t read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0) {
      return n;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno != EAGAIN) {
      return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) == 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      errno = EAGAIN;
      return -1;
    }
  }
}

// Has the system supply at once the whole pages of `size` bytes at `data`,
// which are about to be written: supplied one by one, as each is first
// written, each costs a fault. A paths list of 12 MB, 200,000 paths, was
// read in 9.5 ms that way and in 6.3 ms so. Before Linux 5.14 the call is
// refused and the pages come as before.
void supply_pages(char* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + size) & ~(page - 1);
  if (end > first) {
    ::madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
  }
#else
  (void)data;
  (void)size;
#endif
}

// Contents from this size on have their room supplied at once.
constexpr std::uint64_t kSuppliedAtOnce = 1 << 20;

// The whole content of an open file of `size_hint` bytes (0: unknown).
tl::expected<std::string, OsError> read_all(int fd, std::uint64_t size_hint) {
  try {
    std::string content;
    content.reserve(static_cast<std::size_t>(size_hint));
    if (size_hint >= kSuppliedAtOnce) {
      supply_pages(content.data(), static_cast<std::size_t>(size_hint));
    }
    char buffer[65536];
    for (;;) {
      const ssize_t n = read_some(fd, buffer, sizeof buffer);
      if (n < 0) {
        return last_error();
      }
      if (n == 0) {
        return content;
      }
      content.append(buffer, static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return tl::unexpected(out_of_memory_error());
  } catch (const std::length_error&) {
    return tl::unexpected(out_of_memory_error());
  }
}

}  // namespace

void detail::close_native_file(std::intptr_t handle) {
  Fd(static_cast<int>(handle)).reset();
}

int detail::close_native_file_checked(std::intptr_t handle) {
  return Fd(static_cast<int>(handle)).close_checked();
}

tl::expected<std::string, OsError> read_file(const std::string& path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  auto opened = detail::open_counted([&] { return open_fd(path, O_RDONLY | O_CLOEXEC); });
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  const detail::ClosedAtEnd closed;
  struct stat st {};
  if (::fstat(opened->get(), &st) != 0) {
    return last_error();
  }
  const bool sized = S_ISREG(st.st_mode) && st.st_size > 0;
  return read_all(opened->get(), sized ? static_cast<std::uint64_t>(st.st_size) : 0);
}

tl::expected<void, OsError> create_directories(const std::string& path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  struct stat st {};
  if (path.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
    return {};
  }
  // Every prefix that ends a component, shortest first; an ancestor that
  // exists is fine, anything else makes the next mkdir fail with its reason.
  for (std::size_t pos = path.find_first_not_of('/'); pos != std::string::npos;) {
    const std::size_t slash = path.find('/', pos);
    const std::string prefix = path.substr(0, slash);
    if (::mkdir(prefix.c_str(), 0777) != 0 && errno != EEXIST) {
      return last_error();
    }
    pos = slash == std::string::npos ? slash : path.find_first_not_of('/', slash);
  }
  if (::stat(path.c_str(), &st) != 0) {
    return last_error();
  }
  if (!S_ISDIR(st.st_mode)) {
    return tl::unexpected(make_os_error(EEXIST));
  }
  return {};
}

std::string parent_path(const std::string& path) {
  const std::size_t last = path.rfind('/');
  if (last == std::string::npos) {
    return "";
  }
  const std::size_t end = path.find_last_not_of('/', last);
  if (end == std::string::npos) {
    return "/";
  }
  return path.substr(0, end + 1);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!joined.empty() && joined.back() != '/') {
    joined.push_back('/');
  }
  joined.append(name);
  return joined;
}

std::string tool_argument_path(std::string_view path) {
  if (!path.empty() && path.front() == '-') {
    return "./" + std::string(path);
  }
  return std::string(path);
}

tl::expected<FileMeta, OsError> file_meta(const std::string& path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return last_error();
  }
  return meta_from_stat(st);
}

std::uint64_t file_number(const std::string& path) {
  const auto meta = file_meta(path);
  return meta ? meta->file_number : 0;
}

tl::expected<void, OsError> set_modified_time(const std::string& path,
                                              std::chrono::system_clock::time_point time) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
  auto seconds = since_epoch / 1'000'000'000;
  auto nanoseconds = since_epoch % 1'000'000'000;
  if (nanoseconds < 0) {
    nanoseconds += 1'000'000'000;
    --seconds;
  }
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(seconds), static_cast<long>(nanoseconds)}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
    return last_error();
  }
  return {};
}

std::optional<std::uint64_t> data_place(const std::string& path) {
#if defined(__linux__)
  if (has_nul(path)) {
    return std::nullopt;
  }
  // Only an order is at stake: no wait for resources, which a plain order
  // stands in for.
  auto fd = detail::retry_for_resources(
      [&] { return open_fd(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY); },
      /*may_wait=*/false);
  if (!fd) {
    return std::nullopt;
  }
  // Room for the map's head and one extent.
  alignas(fiemap) char room[sizeof(fiemap) + sizeof(fiemap_extent)] = {};
  auto* map = reinterpret_cast<fiemap*>(room);
  map->fm_start = 0;
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = 1;
  if (::ioctl(fd->get(), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0 ||
      (map->fm_extents[0].fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC)) != 0) {
    return std::nullopt;
  }
  return map->fm_extents[0].fe_physical;
#else
  (void)path;
  return std::nullopt;
#endif
}

bool same_file(const std::string& a, const std::string& b) {
  const auto first = file_meta(a);
  const auto second = first ? file_meta(b) : first;
  return first && second && first->device == second->device &&
         first->file_number == second->file_number;
}

// ThreadSanitizer keeps one record per descriptor number for the whole
// process: files of two tables that get the same number would look to it
// like one file shared without care.
#if defined(__SANITIZE_THREAD__)
#define SANITIZED_THREADS
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define SANITIZED_THREADS
#endif
#endif

void own_file_table() {
#if defined(__linux__) && !defined(SANITIZED_THREADS)
  // A refusal (a sandbox that forbids the call) leaves the shared table.
  ::unshare(CLONE_FILES);
#endif
}

tl::expected<InputFile, OsError> InputFile::open(const std::string& path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  return detail::retry_for_resources([&]() -> tl::expected<InputFile, OsError> {
    auto opened = open_regular(path);
    if (!opened) {
      return tl::unexpected(opened.error());
    }
    return InputFile(opened->first.release(), opened->second);
  });
}

tl::expected<FileMeta, OsError> InputFile::meta() const {
  struct stat st {};
  if (::fstat(static_cast<int>(m_handle), &st) != 0) {
    return last_error();
  }
  return meta_from_stat(st);
}

void InputFile::advise_sequential() {
  ::posix_fadvise(static_cast<int>(m_handle), 0, 0, POSIX_FADV_SEQUENTIAL);
}

tl::expected<std::size_t, OsError> InputFile::read(std::span<std::byte> buffer) {
  const ssize_t n = read_some(static_cast<int>(m_handle), buffer.data(), buffer.size());
  if (n < 0) {
    return last_error();
  }
  return static_cast<std::size_t>(n);
}

tl::expected<InputFile::Told, OsError> InputFile::read_telling(std::span<std::byte> buffer) {
  const int fd = static_cast<int>(m_handle);
#if defined(__linux__) && defined(RWF_NOWAIT)
  iovec part{buffer.data(), buffer.size()};
  ssize_t n = 0;
  do {
    n = ::preadv2(fd, &part, 1, -1, RWF_NOWAIT);
  } while (n < 0 && errno == EINTR);
  // A short read from memory may stop where the cached data ends: the rest
  // of the buffer waits, as a read of it would.
  if (n > 0 || (n == 0 && !buffer.empty())) {
    return Told{static_cast<std::size_t>(n), false};
  }
  if (n < 0 && errno != EAGAIN && errno != EOPNOTSUPP && errno != EINVAL) {
    return last_error();
  }
#endif
  const ssize_t got = read_some(fd, buffer.data(), buffer.size());
  if (got < 0) {
    return last_error();
  }
  return Told{static_cast<std::size_t>(got), true};
}

tl::expected<OutputFile, OsError> OutputFile::create(const std::string& path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  // Opening a FIFO that has no reader fails at once (ENXIO) instead of
  // waiting for one; a file being written blocks as usual.
  return detail::retry_for_resources([&]() -> tl::expected<OutputFile, OsError> {
    auto fd = open_fd(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK);
    if (!fd) {
      return tl::unexpected(fd.error());
    }
    const int flags = ::fcntl(fd->get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd->get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      return last_error();
    }
    return OutputFile(fd->release());
  });
}

tl::expected<void, OsError> OutputFile::write(std::string_view bytes) {
  if (!posix::write_all(static_cast<int>(m_handle), bytes)) {
    return last_error();
  }
  return {};
}

namespace {

// A path split for a lookup relative to an open folder: the folder handle
// (AT_FDCWD for a path without one) and the last part, NUL-terminated.
struct RelativeLookup {
  int dir = AT_FDCWD;
  char name[NAME_MAX + 1];
};

// Whether a path can be looked up by its last part: not when it ends in a
// separator, ".", ".." or a name longer than any file system allows. Gives
// the length of its folder part (with the separator), or nothing.
std::optional<std::size_t> folder_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(start);
  if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) {
    return std::nullopt;
  }
  return start;
}

// Closes the folder handle a PathResolver holds, if any.
void close_folder(std::intptr_t& handle) {
  if (handle >= 0) {
    detail::close_native_file(std::exchange(handle, -1));
    detail::note_closed();
  }
}

// Fills `lookup` for `path` when its folder is the one of the path before,
// opening that folder the first time. False when the path must be used whole:
// it cannot be split (folder_part), its folder differs from the last one
// (opening a folder pays off only for the second path in it), or the folder
// could not be opened (the plain call then serves it, and reports why it
// fails). The folder is opened with O_PATH: no right to read it is needed,
// only to search it, exactly as for a walk of the whole path.
bool prepare_lookup(std::string_view path, std::string& folder, std::intptr_t& handle,
                    bool& folder_failed, RelativeLookup& lookup) {
  const auto start = folder_part(path);
  if (!start) {
    return false;
  }
  if (*start > 0) {
    const std::string_view wanted = path.substr(0, *start);
    if (wanted != folder) {
      close_folder(handle);
      folder.assign(wanted);
      folder_failed = false;
      return false;
    }
    if (handle < 0 && !folder_failed) {
      // Never waited for: plain calls serve without it.
      auto opened = detail::open_counted(
          [&] { return open_fd(folder, O_PATH | O_DIRECTORY | O_CLOEXEC); }, false);
      handle = opened ? opened->release() : -1;
      folder_failed = handle < 0;
    }
    if (handle < 0) {
      return false;
    }
    lookup.dir = static_cast<int>(handle);
  }
  const std::string_view name = path.substr(*start);
  name.copy(lookup.name, name.size());
  lookup.name[name.size()] = '\0';
  return true;
}

}  // namespace

PathResolver::~PathResolver() {
  close_folder(m_handle);
}

tl::expected<FileMeta, OsError> PathResolver::meta(std::string_view path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  RelativeLookup lookup;
  if (prepare_lookup(path, m_folder, m_handle, m_folder_failed, lookup)) {
    struct stat st {};
    if (::fstatat(lookup.dir, lookup.name, &st, 0) != 0) {
      return last_error();
    }
    return meta_from_stat(st);
  }
  return file_meta(std::string(path));
}

}  // namespace platform
