// Children on Linux: posix_spawn into a process group of their own, pipes
// read with poll(), the group killed with SIGKILL. This process is a child
// subreaper, so a process a tool started that leaves the group (setsid) and
// whose parent ends is handed to us instead of to init: the kill of a tool's
// tree also ends those strays, and every tool's end reaps strays that have
// exited, so none of them lingers as a zombie.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/child.h"
#include "common/platform_detail.h"
#include "common/posix/fd.h"
#include "common/process.h"

extern char** environ;

namespace platform::detail {
namespace {

using posix::Fd;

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

// The children this layer started and has not reaped yet. Spawning and
// registering happen under the lock, and so does every look for strays: a
// child of ours that is not listed here is a stray, never a tool that another
// thread has just started.
struct Registry {
  std::mutex lock;
  std::multiset<pid_t> tools;
};

Registry& registry() {
  static Registry r;
  return r;
}

// The parent's pid from /proc/<pid>/stat; the command name before it may
// hold any byte, so the fields are counted from its closing parenthesis.
pid_t parent_of(long pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
  Fd fd(::open(path, O_RDONLY | O_CLOEXEC));
  char text[512];
  const ssize_t n = fd.valid() ? ::read(fd.get(), text, sizeof text - 1) : -1;
  if (n <= 0) {
    return 0;
  }
  const std::string_view stat(text, static_cast<std::size_t>(n));
  const std::size_t close = stat.rfind(')');
  int parent = 0;
  if (close == std::string_view::npos || std::sscanf(text + close + 1, " %*c %d", &parent) != 1) {
    return 0;
  }
  return parent;
}

// Our children that no tool run owns: the strays. Called under the lock.
std::vector<pid_t> strays(const Registry& r) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) {
    return found;
  }
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0' && parent_of(pid) == self &&
        r.tools.count(static_cast<pid_t>(pid)) == 0) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return found;
}

// Kills and reaps every stray, and then the strays their death hands to us,
// until there are none or `until` passes. Each look and each reap is made
// under the lock, so a pid that was reaped elsewhere and given to a new tool
// meanwhile is never taken for a stray.
void end_strays(Clock::time_point until) {
  Registry& r = registry();
  for (bool any = true; any && Clock::now() < until;) {
    {
      std::lock_guard lock(r.lock);
      const std::vector<pid_t> found = strays(r);
      any = !found.empty();
      for (const pid_t pid : found) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, WNOHANG);
      }
    }
    if (any) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// Reaps the strays that have exited, as far as the first exited child that a
// tool run still owns (its thread reaps it); the next look goes further.
void reap_exited_strays() {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0 ||
        r.tools.count(info.si_pid) != 0) {
      return;
    }
    ::waitpid(info.si_pid, nullptr, WNOHANG);
  }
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

tl::unexpected<OsError> error(int code) {
  return tl::unexpected(make_os_error(code));
}

}  // namespace

// The leader of its own process group, and our ends of its output pipes.
struct Child::State {
  pid_t pid = 0;
  bool reaped = false;
  int exit_code = 0;
  Fd streams[2];
  char buffer[65536];
};

namespace {

// The child is reaped, or given up: no tool run owns it any more. One that
// was given up is a stray from now on, which a later look reaps.
void forget(Child::State& state) {
  if (!state.reaped) {
    state.reaped = true;
    Registry& r = registry();
    std::lock_guard lock(r.lock);
    r.tools.erase(r.tools.find(state.pid));
  }
}

}  // namespace

Child::Child(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
Child& Child::operator=(Child&& other) noexcept = default;

Child::~Child() {
  if (m_state) {
    forget(*m_state);
  }
}

int Child::killed_exit_code() {
  return 128 + SIGKILL;
}

tl::expected<Child, OsError> Child::start(const std::string& program,
                                          const std::vector<std::string>& args) {
  if (has_nul(program) || std::any_of(args.begin(), args.end(), has_nul)) {
    return error(EINVAL);
  }
  static std::once_flag subreaper;
  std::call_once(subreaper, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
  // Close-on-exec from the start: a child that another thread spawns at the
  // same moment must not inherit these ends, or our EOF would wait for it.
  auto state = std::make_unique<State>();
  Fd write_ends[2];
  for (int i = 0; i < 2; ++i) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return error(errno);
    }
    state->streams[i] = Fd(ends[0]);
    write_ends[i] = Fd(ends[1]);
  }
  SpawnSetup setup;
  if (const int e = setup.prepare(write_ends[0].get(), write_ends[1].get())) {
    return error(e);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  if (const int e = ::posix_spawn(&state->pid, program.c_str(), setup.actions(), setup.attr(),
                                  argv.data(), environ)) {
    return error(e);
  }
  r.tools.insert(state->pid);
  return Child(std::move(state));
}

bool Child::streams_open() const {
  return m_state->streams[0].valid() || m_state->streams[1].valid();
}

tl::expected<ChildRead, OsError> Child::read(const Deadline& deadline) {
  for (;;) {
    pollfd fds[2];
    Stream which[2];
    nfds_t count = 0;
    for (const Stream s : {Stream::Out, Stream::Err}) {
      if (const Fd& fd = m_state->streams[static_cast<int>(s)]; fd.valid()) {
        fds[count] = pollfd{fd.get(), POLLIN, 0};
        which[count++] = s;
      }
    }
    const int ready = count == 0 ? 0 : ::poll(fds, count, poll_timeout(deadline));
    if (ready < 0 && errno != EINTR) {
      return error(errno);
    }
    if (ready == 0 && (count == 0 || (deadline && Clock::now() >= *deadline))) {
      return ChildRead{};
    }
    for (nfds_t i = 0; ready > 0 && i < count; ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      const ssize_t n = ::read(fds[i].fd, m_state->buffer, sizeof m_state->buffer);
      if (n == 0) {
        m_state->streams[static_cast<int>(which[i])].reset();
        return ChildRead{ChildRead::Kind::Closed, which[i], {}};
      }
      if (n > 0) {
        const std::string_view bytes(m_state->buffer, static_cast<std::size_t>(n));
        return ChildRead{ChildRead::Kind::Bytes, which[i], bytes};
      }
      if (errno != EINTR && errno != EAGAIN) {
        return error(errno);
      }
    }
  }
}

void Child::close_streams() {
  m_state->streams[0].reset();
  m_state->streams[1].reset();
}

// The group id cannot be reused while the child is not reaped, so the group
// kill never hits a stranger. Once the child has died its strays are ours.
void Child::kill_tree() {
  ::kill(-m_state->pid, SIGKILL);
  const auto until = Clock::now() + kGraceAfterKill;
  siginfo_t info{};
  while (!m_state->reaped && Clock::now() < until) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(m_state->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid != 0) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  end_strays(until);
}

tl::expected<std::optional<int>, OsError> Child::wait(const Deadline& deadline) {
  // The pipes close a moment before the child can be reaped, so the first
  // looks come quickly and later ones slow down.
  auto pause = std::chrono::microseconds(50);
  int status = 0;
  pid_t done = 0;
  while (!m_state->reaped) {
    done = ::waitpid(m_state->pid, &status, deadline ? WNOHANG : 0);
    if (done == m_state->pid || (done < 0 && errno != EINTR)) {
      forget(*m_state);
      // Reaped elsewhere (SIGCHLD ignored): the exit code is lost.
      m_state->exit_code = done < 0 ? 1 : exit_code_of(status);
      break;
    }
    if (done == 0 && Clock::now() >= *deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
  reap_exited_strays();
  return m_state->exit_code;
}

}  // namespace platform::detail
