#include "common/platform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/platform_detail.h"

extern char** environ;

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

// No file name or argument can hold a NUL byte, but the C interfaces would
// silently cut the text there and act on another file; refuse it instead.
bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

tl::unexpected<OsError> invalid_argument() {
  return tl::unexpected(make_os_error(EINVAL));
}

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : m_fd(fd) {}
  Fd(Fd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return m_fd; }
  bool valid() const { return m_fd >= 0; }
  int release() { return std::exchange(m_fd, -1); }
  void reset() {
    if (m_fd >= 0) {
      ::close(m_fd);
      m_fd = -1;
    }
  }
  // Closes and reports the error close() gives: for a written file that is
  // where a delayed write failure can show up.
  int close_checked() {
    const int fd = std::exchange(m_fd, -1);
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int m_fd = -1;
};

tl::unexpected<OsError> last_error() {
  return tl::unexpected(make_os_error(errno));
}

// Opens a regular file for reading, with its metadata: `name` relative to
// the folder `dir` (AT_FDCWD: the current one). The open does not wait: a
// FIFO without a writer would otherwise block it for ever, and a device could
// act on being opened. Anything but a regular file is refused. The file
// stays in non-blocking mode, which reads of a regular file ignore; see
// read_some for a file system that does not.
tl::expected<std::pair<Fd, struct stat>, OsError> open_regular_at(int dir, const char* name) {
  Fd fd(::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    return last_error();
  }
  if (!S_ISREG(st.st_mode)) {
    return tl::unexpected(make_os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  }
  return std::pair{std::move(fd), st};
}

// read() that retries after a signal, and after EAGAIN from a file system
// (FUSE) that honours non-blocking mode on a regular file, in blocking mode.
ssize_t read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno == EINTR) {
      if (n >= 0) {
        return n;
      }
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

FileMeta meta_from_stat(const struct stat& st) {
  FileMeta meta;
  meta.is_regular = S_ISREG(st.st_mode);
  meta.size = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  meta.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  meta.mtime_nsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
  return meta;
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) {
    return WEXITSTATUS(status);
  }
  if (WIFSIGNALED(status)) {
    return 128 + WTERMSIG(status);
  }
  return 1;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    m_actions_ok = posix_spawn_file_actions_init(&m_actions) == 0;
    m_attr_ok = posix_spawnattr_init(&m_attr) == 0;
  }
  ~SpawnSetup() {
    if (m_actions_ok) {
      posix_spawn_file_actions_destroy(&m_actions);
    }
    if (m_attr_ok) {
      posix_spawnattr_destroy(&m_attr);
    }
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // The child gets the two pipe ends as stdout and stderr (dup2 clears their
  // close-on-exec flag), its own process group so the whole tree can be
  // killed at once, and default signal handling whatever ours is.
  int prepare(int out_fd, int err_fd) {
    if (!m_actions_ok || !m_attr_ok) {
      return ENOMEM;
    }
    if (int e = posix_spawn_file_actions_adddup2(&m_actions, out_fd, STDOUT_FILENO)) {
      return e;
    }
    if (int e = posix_spawn_file_actions_adddup2(&m_actions, err_fd, STDERR_FILENO)) {
      return e;
    }
    sigset_t empty;
    sigset_t defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (int e = posix_spawnattr_setsigmask(&m_attr, &empty)) {
      return e;
    }
    if (int e = posix_spawnattr_setsigdefault(&m_attr, &defaults)) {
      return e;
    }
    if (int e = posix_spawnattr_setpgroup(&m_attr, 0)) {
      return e;
    }
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    return posix_spawnattr_setflags(&m_attr, flags);
  }

  const posix_spawn_file_actions_t* actions() const { return &m_actions; }
  const posix_spawnattr_t* attr() const { return &m_attr; }

 private:
  posix_spawn_file_actions_t m_actions{};
  posix_spawnattr_t m_attr{};
  bool m_actions_ok = false;
  bool m_attr_ok = false;
};

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

Deadline deadline_after(std::chrono::milliseconds limit) {
  if (limit >= kNoTimeLimit) {
    return std::nullopt;
  }
  return Clock::now() + std::max(limit, std::chrono::milliseconds(0));
}

Deadline grace_deadline() {
  return Clock::now() + kGraceAfterKill;
}

bool passed(const Deadline& deadline) {
  return deadline && Clock::now() >= *deadline;
}

// Milliseconds to hand to poll() until `deadline` (-1 for none), rounded up
// so the loop never spins on a sub-millisecond remainder.
int poll_timeout(const Deadline& deadline) {
  if (!deadline) {
    return -1;
  }
  const auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) {
    return 0;
  }
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

bool is_resource_errno(int e) {
  return e == EMFILE || e == ENFILE || e == EAGAIN || e == ENOMEM;
}

// A started child, the leader of its own process group, and our ends of its
// output pipes.
struct Child {
  pid_t pid = 0;
  Fd out;
  Fd err;
};

// Starts the child; the errno of the failing call otherwise.
tl::expected<Child, int> start_child(const std::string& program,
                                     const std::vector<std::string>& args) {
  // Close-on-exec from the start: a child that another thread spawns at the
  // same moment must not inherit these ends, or our EOF would wait for it.
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    return tl::unexpected(errno);
  }
  Child child;
  child.out = Fd(out_pipe[0]);
  Fd out_write(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    return tl::unexpected(errno);
  }
  child.err = Fd(err_pipe[0]);
  Fd err_write(err_pipe[1]);

  SpawnSetup setup;
  if (const int e = setup.prepare(out_write.get(), err_write.get())) {
    return tl::unexpected(e);
  }
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  if (const int e = ::posix_spawn(&child.pid, program.c_str(), setup.actions(), setup.attr(),
                                  argv.data(), environ)) {
    return tl::unexpected(e);
  }
  return child;
}

// Ends the child and everything in its process group. The group id cannot
// be reused while the child is not reaped, so this never hits a stranger.
void kill_tree(const Child& child) {
  ::kill(-child.pid, SIGKILL);
}

enum class DrainEnd { Closed, Deadline, Capped };

// Reads both pipes until both are closed, `deadline` passes or a stream
// passes `cap`. Both are drained together: a child that fills one pipe while
// we block on the other would wait forever. Null sinks discard what comes.
// Gives the errno of a failed poll or read.
tl::expected<DrainEnd, int> drain(Child& child, std::string* out, std::string* err,
                                  const Deadline& deadline, std::size_t cap) {
  char buffer[65536];
  while (child.out.valid() || child.err.valid()) {
    pollfd fds[2];
    std::string* sinks[2];
    Fd* owners[2];
    nfds_t count = 0;
    for (auto [fd, sink] : {std::pair{&child.out, out}, std::pair{&child.err, err}}) {
      if (fd->valid()) {
        fds[count] = pollfd{fd->get(), POLLIN, 0};
        sinks[count] = sink;
        owners[count] = fd;
        ++count;
      }
    }
    const int ready = ::poll(fds, count, poll_timeout(deadline));
    if (ready < 0) {
      if (errno == EINTR) {
        continue;
      }
      return tl::unexpected(errno);
    }
    if (ready == 0) {
      if (passed(deadline)) {
        return DrainEnd::Deadline;
      }
      continue;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n == 0) {
        owners[i]->reset();
      } else if (n < 0) {
        if (errno != EINTR && errno != EAGAIN) {
          return tl::unexpected(errno);
        }
      } else if (std::string* sink = sinks[i]) {
        const auto got = static_cast<std::size_t>(n);
        if (got > cap - sink->size()) {
          sink->append(buffer, cap - sink->size());
          return DrainEnd::Capped;
        }
        sink->append(buffer, got);
      }
    }
  }
  return DrainEnd::Closed;
}

// Reaps the child, waiting until `deadline` at most; nothing when it has not
// ended by then.
std::optional<int> wait_exit(pid_t pid, const Deadline& deadline) {
  // The pipes close a moment before the child can be reaped, so the first
  // looks come quickly and later ones slow down.
  auto pause = std::chrono::microseconds(50);
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
    if (done == pid) {
      return exit_code_of(status);
    }
    if (done < 0) {
      if (errno == EINTR) {
        continue;
      }
      // Reaped elsewhere (SIGCHLD ignored): the exit code is lost.
      return 1;
    }
    if (passed(deadline)) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
}

}  // namespace

std::string os_error_text(int code) {
  char buffer[256] = {};
  const char* message = strerror_result(::strerror_r(code, buffer, sizeof buffer), buffer);
  return detail::os_error_text_from(message != nullptr ? message : "", code);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return args;
}

OsError out_of_memory_error() {
  return OsError{ENOMEM, "out of memory"};
}

bool is_resource_error(const OsError& error) {
  return is_resource_errno(error.code);
}

void init_process() {
  // Children get the default action back (SpawnSetup).
  ::signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    const rlim_t hard = files.rlim_max;
    files.rlim_cur = hard;
    // An unlimited hard limit is still bounded by the kernel's own maximum.
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0 && hard == RLIM_INFINITY) {
      files.rlim_cur = 1 << 20;
      ::setrlimit(RLIMIT_NOFILE, &files);
    }
  }
}

tl::expected<void, OsError> write_stdout(std::string_view bytes) {
  if (!write_all(STDOUT_FILENO, bytes)) {
    return last_error();
  }
  return {};
}

tl::expected<void, OsError> write_stderr(std::string_view bytes) {
  if (!write_all(STDERR_FILENO, bytes)) {
    return last_error();
  }
  return {};
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

tl::expected<std::string, OsError> read_file(const std::string& path, FileKind kind) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  Fd fd;
  struct stat st {};
  if (kind == FileKind::RegularOnly) {
    auto opened = open_regular_at(AT_FDCWD, path.c_str());
    if (!opened) {
      return tl::unexpected(opened.error());
    }
    fd = std::move(opened->first);
    st = opened->second;
  } else {
    fd = Fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
      return last_error();
    }
  }
  try {
    std::string content;
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
      content.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[65536];
    for (;;) {
      const ssize_t n = read_some(fd.get(), buffer, sizeof buffer);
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

tl::expected<void, OsError> write_file(const std::string& path, std::string_view bytes) {
  auto file = OutputFile::create(path);
  if (!file) {
    return tl::unexpected(file.error());
  }
  if (auto written = file->write(bytes); !written) {
    return written;
  }
  return file->close();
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

tl::expected<InputFile, OsError> InputFile::open(const std::string& path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  auto opened = open_regular_at(AT_FDCWD, path.c_str());
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  return InputFile(opened->first.release(), meta_from_stat(opened->second).size);
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(other.m_size) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (m_handle >= 0) {
      ::close(static_cast<int>(m_handle));
    }
    m_handle = std::exchange(other.m_handle, -1);
    m_size = other.m_size;
  }
  return *this;
}

InputFile::~InputFile() {
  if (m_handle >= 0) {
    ::close(static_cast<int>(m_handle));
  }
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

tl::expected<OutputFile, OsError> OutputFile::create(const std::string& path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  // Opening a FIFO that has no reader fails at once (ENXIO) instead of
  // waiting for one; a file being written blocks as usual.
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd.valid()) {
    return last_error();
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return last_error();
  }
  return OutputFile(fd.release());
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    Fd(static_cast<int>(m_handle)).reset();
    m_handle = std::exchange(other.m_handle, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  Fd(static_cast<int>(m_handle)).reset();
}

tl::expected<void, OsError> OutputFile::write(std::string_view bytes) {
  if (!write_all(static_cast<int>(m_handle), bytes)) {
    return last_error();
  }
  return {};
}

tl::expected<void, OsError> OutputFile::close() {
  Fd fd(static_cast<int>(std::exchange(m_handle, -1)));
  if (const int e = fd.close_checked()) {
    return tl::unexpected(make_os_error(e));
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

// Fills `lookup` for `path` when its folder is the one of the path before
// (`folder`), opening that folder into `handle` the first time. False when
// the path must be used whole: its folder differs from the last one (opening
// a folder pays off only for the second path in it), the path ends in a
// separator, ".", ".." or a name longer than any file system allows, or the
// folder cannot be opened (the plain call then reports why). The folder is
// opened with O_PATH: no right to read it is needed, only to search it,
// exactly as for a walk of the whole path.
bool prepare_lookup(std::string_view path, std::string& folder, std::intptr_t& handle,
                    RelativeLookup& lookup) {
  const std::size_t slash = path.rfind('/');
  const std::size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  const std::string_view name = path.substr(start);
  if (name.empty() || name == "." || name == ".." || name.size() > NAME_MAX) {
    return false;
  }
  if (start > 0) {
    const std::string_view wanted = path.substr(0, start);
    if (wanted != folder) {
      Fd(static_cast<int>(handle)).reset();
      handle = -1;
      folder.assign(wanted);
      return false;
    }
    if (handle < 0) {
      handle = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (handle < 0) {
        // Not again for the rest of this folder's paths.
        folder.clear();
        return false;
      }
    }
    lookup.dir = static_cast<int>(handle);
  }
  name.copy(lookup.name, name.size());
  lookup.name[name.size()] = '\0';
  return true;
}

}  // namespace

PathResolver::~PathResolver() {
  Fd(static_cast<int>(m_handle)).reset();
}

tl::expected<FileMeta, OsError> PathResolver::meta(std::string_view path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  RelativeLookup lookup;
  if (prepare_lookup(path, m_folder, m_handle, lookup)) {
    struct stat st {};
    if (::fstatat(lookup.dir, lookup.name, &st, 0) != 0) {
      return last_error();
    }
    return meta_from_stat(st);
  }
  return file_meta(std::string(path));
}

tl::expected<InputFile, OsError> PathResolver::open(std::string_view path) {
  if (has_nul(path)) {
    return invalid_argument();
  }
  RelativeLookup lookup;
  if (!prepare_lookup(path, m_folder, m_handle, lookup)) {
    return InputFile::open(std::string(path));
  }
  auto opened = open_regular_at(lookup.dir, lookup.name);
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  return InputFile(opened->first.release(), meta_from_stat(opened->second).size);
}

tl::expected<ProcessResult, OsError> run_process(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds time_limit,
                                                 std::size_t output_cap) {
  if (has_nul(program) || std::any_of(args.begin(), args.end(), has_nul)) {
    return invalid_argument();
  }
  detail::RunningChildren& running = detail::running_children();
  tl::expected<Child, int> started = tl::unexpected(0);
  for (;;) {
    const std::uint64_t ended_before = running.begin();
    started = start_child(program, args);
    if (started) {
      break;
    }
    running.end(false);
    if (!is_resource_errno(started.error()) || !running.wait_for_one_to_end(ended_before)) {
      return tl::unexpected(make_os_error(started.error()));
    }
  }
  Child& child = *started;
  struct Finish {
    detail::RunningChildren& running;
    ~Finish() { running.end(true); }
  } finish{running};

  const Deadline deadline = deadline_after(time_limit);
  ProcessResult result;
  auto drained = drain(child, &result.out, &result.err, deadline, output_cap);
  const bool killed = !drained || *drained != DrainEnd::Closed;
  if (killed) {
    kill_tree(child);
    // Only a process that left the group can still hold a pipe now, and it
    // must not hold up the run.
    (void)drain(child, nullptr, nullptr, grace_deadline(), 0);
  }
  child.out.reset();
  child.err.reset();
  std::optional<int> exit_code = wait_exit(child.pid, killed ? grace_deadline() : deadline);
  if (!exit_code && !killed) {
    // Both streams are closed, but the child runs on past the limit.
    result.timed_out = true;
    kill_tree(child);
    exit_code = wait_exit(child.pid, grace_deadline());
  }
  if (!drained) {
    return tl::unexpected(make_os_error(drained.error()));
  }
  result.timed_out = result.timed_out || *drained == DrainEnd::Deadline;
  result.output_capped = *drained == DrainEnd::Capped;
  result.exit_code = exit_code.value_or(128 + SIGKILL);
  if ((result.timed_out || result.output_capped) && result.exit_code == 0) {
    result.exit_code = 128 + SIGKILL;
  }
  return result;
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

}  // namespace platform
