// Children on Linux: each is started (vfork, exec) by one thread that lives
// as long as the process, into a process group of its own, with its output
// on pipes read by poll() and SIGKILL as its parent-death signal; its group
// is killed with SIGKILL. That signal comes when the thread that started a
// child ends, which is why one long-lived thread starts them all: so no
// child outlives this process, even one killed outright, and a child that
// waits on its input pipe (a tool kept running) goes with it.
//
// This process is also a child subreaper: a process a tool started that
// leaves the group (setsid) and whose parent ends is handed to us instead of
// to init. Each child carries a mark of its own in its environment, which
// whatever it starts inherits, so the strays a killed tool leaves are told
// apart from those of the others: the kill of a tool's tree ends its own;
// the end of a run ends all of them (end_leftovers); every tool's end reaps
// strays that have exited, so none of them lingers as a zombie.

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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

tl::unexpected<OsError> error(int code) {
  return tl::unexpected(make_os_error(code));
}

// The environment variable that marks a child and everything it starts.
constexpr std::string_view kMarkName = "TOOLRUN_ID=";

// The children this layer started and has not reaped yet, by pid, with the
// mark each carries. Forks and registrations happen under the lock, and so
// does every reap and every kill of a stray: a pid found here is a child
// whose pid cannot have been reused, and a child of ours that is not here is
// a stray, never a tool that another thread has just started.
struct Registry {
  std::mutex lock;
  std::map<pid_t, std::string> tools;
  std::uint64_t started = 0;
  // Set once the process is ending: nothing is started any more.
  bool ending = false;
};

Registry& registry() {
  // Never destroyed: the forking thread and a signal's end may still use it
  // while static objects are destroyed at exit.
  static Registry* r = new Registry;
  return *r;
}

// What the forking thread needs for one child; everything is made before
// the fork, since the child may only make calls that are safe between fork
// and exec in a process with threads.
struct Fork {
  const char* program = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  int input = -1;  // -1: ours
  int out = -1;
  int err = -1;
  std::string mark;
  // The outcome: the child's pid, or the error of the fork or the exec.
  pid_t pid = 0;
  int error = 0;
  bool done = false;
};

// In the child, between vfork and exec: it runs in our memory, on the
// forking thread's stack, while that thread waits for the exec. A failure is
// written to `report`, which the exec closes: a sanitizer may turn the vfork
// into a fork, and then our memory is not the child's.
[[noreturn]] void become(const Fork& f, int report, pid_t parent) {
  // Only async-signal-safe calls from here on.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) {
    // The parent died before the signal was asked for.
    ::_exit(127);
  }
  ::setpgid(0, 0);
  // A pipe end that is itself 0 to 2 (ours were closed) is moved out of the
  // way first, so that no dup2 below closes another; otherwise none needs a
  // descriptor more, which a table that is full at the fork lacks.
  auto out_of_the_way = [](int fd) {
    return fd >= 0 && fd <= 2 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 3) : fd;
  };
  const int input = out_of_the_way(f.input);
  const int out = out_of_the_way(f.out);
  const int err = out_of_the_way(f.err);
  if ((f.input >= 0 && input < 0) || out < 0 || err < 0 || (input >= 0 && ::dup2(input, 0) < 0) ||
      ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    const int e = errno;
    (void)!::write(report, &e, sizeof e);
    ::_exit(127);
  }
  // Our handlers must not run in the child before the exec resets them, and
  // the child gets SIGPIPE's default action and no signal blocked.
  for (int s = 1; s < NSIG; ++s) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN &&
        old.sa_handler != SIG_DFL) {
      ::signal(s, SIG_DFL);
    }
  }
  ::signal(SIGPIPE, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(f.program, f.argv, f.envp);
  const int e = errno;
  (void)!::write(report, &e, sizeof e);
  ::_exit(127);
}

// Starts `f`'s child and registers it, under the registry's lock. vfork,
// as posix_spawn does inside, because a fork of a large process copies its
// tables; an exec that fails is reported through a pipe that the exec would
// close.
void fork_child(Fork& f) {
  Registry& r = registry();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) {
    f.error = errno;
    return;
  }
  Fd report_read(ends[0]);
  Fd report_write(ends[1]);
  const pid_t parent = ::getpid();
  std::lock_guard lock(r.lock);
  if (r.ending) {
    f.error = ECANCELED;
    return;
  }
  const pid_t pid = ::vfork();
  if (pid == 0) {
    become(f, report_write.get(), parent);
  }
  if (pid < 0) {
    f.error = errno;
    return;
  }
  report_write.reset();
  int child_error = 0;
  ssize_t n = 0;
  do {
    n = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (n < 0 && errno == EINTR);
  if (n == sizeof child_error) {
    ::waitpid(pid, nullptr, 0);
    f.error = child_error;
    return;
  }
  f.pid = pid;
  r.tools.emplace(pid, f.mark);
}

// The one thread that forks every child (see the top of the file). It
// takes no signal; it is started at the first start and never ends.
class Forker {
 public:
  int run(Fork& f) {
    std::unique_lock lock(m_lock);
    if (!m_started) {
      try {
        std::thread([this] { serve(); }).detach();
      } catch (const std::exception&) {
        return EAGAIN;
      }
      m_started = true;
    }
    m_queue.push_back(&f);
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return f.done; });
    return f.error;
  }

 private:
  void serve() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::unique_lock lock(m_lock);
    for (;;) {
      m_changed.wait(lock, [&] { return !m_queue.empty(); });
      Fork* f = m_queue.front();
      m_queue.pop_front();
      lock.unlock();
      fork_child(*f);
      lock.lock();
      f->done = true;
      m_changed.notify_all();
    }
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<Fork*> m_queue;
  bool m_started = false;
};

Forker& forker() {
  static Forker* f = new Forker;
  return *f;
}

// A file under /proc, opened under the layer's resource policy.
Fd open_proc(const char* path, int flags) {
  auto opened = retry_for_resources([&]() -> tl::expected<Fd, OsError> {
    Fd fd(::open(path, flags | O_CLOEXEC));
    if (!fd.valid()) {
      return error(errno);
    }
    return fd;
  });
  return opened ? std::move(*opened) : Fd();
}

// The whole of a small /proc file; empty when it cannot be read.
std::string read_proc(const char* path) {
  std::string text;
  const Fd fd = open_proc(path, O_RDONLY);
  if (!fd.valid()) {
    return text;
  }
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return text;
    }
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

// The parent's pid from /proc/<pid>/stat; the command name before it may
// hold any byte, so the fields are counted from its closing parenthesis.
pid_t parent_of(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  const std::string stat = read_proc(path);
  const std::size_t close = stat.rfind(')');
  int parent = 0;
  if (close == std::string::npos ||
      std::sscanf(stat.c_str() + close + 1, " %*c %d", &parent) != 1) {
    return 0;
  }
  return parent;
}

// Whether the process's environment holds `mark` as one of its entries.
bool carries(pid_t pid, std::string_view mark) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/environ", static_cast<int>(pid));
  const std::string environment = read_proc(path);
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    if (std::string_view(environment).substr(at, end - at) == mark) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// The processes whose parent is this one, as /proc shows them now.
std::vector<pid_t> children_now() {
  std::vector<pid_t> found;
  Fd fd = open_proc("/proc", O_RDONLY | O_DIRECTORY);
  DIR* proc = fd.valid() ? ::fdopendir(fd.get()) : nullptr;
  if (proc == nullptr) {
    return found;
  }
  fd.release();
  const pid_t self = ::getpid();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == '\0' && parent_of(static_cast<pid_t>(pid)) == self) {
      found.push_back(static_cast<pid_t>(pid));
    }
  }
  ::closedir(proc);
  return found;
}

// Whether the child has exited (or was reaped already), without reaping it.
bool has_exited(pid_t pid) {
  siginfo_t info{};
  const int done = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  return done != 0 || info.si_pid != 0;
}

// Kills a stray, and its group with it when it leads one of its own.
void kill_stray(pid_t pid) {
  if (::getpgid(pid) == pid) {
    ::kill(-pid, SIGKILL);
  }
  ::kill(pid, SIGKILL);
}

// Ends every stray that `take` accepts, and then those their deaths hand to
// us, until none is left or `until` passes: the /proc looks run without the
// lock, each kill and each reap under it. Only the calling thread waits.
template <class Take>
void end_strays(Take take, Clock::time_point until) {
  Registry& r = registry();
  const pid_t self = ::getpid();
  std::vector<pid_t> killed;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    // Reaped first: a stray's own children are ours by the time it can be
    // reaped, so a look after the reap sees them.
    {
      std::lock_guard lock(r.lock);
      std::erase_if(killed, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    }
    std::vector<pid_t> found = children_now();
    {
      std::lock_guard lock(r.lock);
      std::erase_if(found, [&](pid_t pid) {
        return r.tools.count(pid) != 0 ||
               std::find(killed.begin(), killed.end(), pid) != killed.end();
      });
    }
    std::erase_if(found, [&](pid_t pid) { return !take(pid); });
    if ((found.empty() && killed.empty()) || Clock::now() >= until) {
      return;
    }
    {
      std::lock_guard lock(r.lock);
      for (const pid_t pid : found) {
        if (r.tools.count(pid) == 0 && parent_of(pid) == self) {
          kill_stray(pid);
          killed.push_back(pid);
        }
      }
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::milliseconds>(pause * 2, std::chrono::milliseconds(50));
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

// Our environment with `mark` in place of any mark it already has.
std::vector<char*> environment_with(std::string& mark) {
  std::vector<char*> envp;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(kMarkName)) {
      envp.push_back(*entry);
    }
  }
  envp.push_back(mark.data());
  envp.push_back(nullptr);
  return envp;
}

}  // namespace

// The leader of its own process group, and our ends of its pipes.
struct Child::State {
  pid_t pid = 0;
  bool reaped = false;
  int exit_code = 0;
  std::string mark;
  Fd streams[2];
  Fd input;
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
    r.tools.erase(state.pid);
  }
}

// Reaps the child if it has exited, under the lock, so that its pid leaves
// the registry at the moment it may be reused.
bool reap(Child::State& state) {
  Registry& r = registry();
  std::lock_guard lock(r.lock);
  int status = 0;
  const pid_t done = ::waitpid(state.pid, &status, WNOHANG);
  if (done == 0) {
    return false;
  }
  // Reaped elsewhere (SIGCHLD ignored): the exit code is lost.
  state.exit_code = done < 0 ? 1 : exit_code_of(status);
  state.reaped = true;
  r.tools.erase(state.pid);
  return true;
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
                                          const std::vector<std::string>& args, Input input) {
  if (has_nul(program) || std::any_of(args.begin(), args.end(), has_nul)) {
    return error(EINVAL);
  }
  static std::once_flag subreaper;
  std::call_once(subreaper, [] { ::prctl(PR_SET_CHILD_SUBREAPER, 1); });
  // Close-on-exec from the start: a child forked at the same moment must not
  // inherit these ends, or our EOF would wait for it.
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
  Fd read_end;
  if (input == Input::Pipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      return error(errno);
    }
    read_end = Fd(ends[0]);
    state->input = Fd(ends[1]);
    // Writes wait with a deadline (write_input), never blindly.
    ::fcntl(state->input.get(), F_SETFL, ::fcntl(state->input.get(), F_GETFL) | O_NONBLOCK);
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  Registry& r = registry();
  {
    std::lock_guard lock(r.lock);
    state->mark =
        std::string(kMarkName) + std::to_string(::getpid()) + "." + std::to_string(++r.started);
  }
  Fork f;
  f.program = program.c_str();
  f.argv = argv.data();
  const std::vector<char*> envp = environment_with(state->mark);
  f.envp = envp.data();
  f.input = read_end.valid() ? read_end.get() : -1;
  f.out = write_ends[0].get();
  f.err = write_ends[1].get();
  f.mark = state->mark;
  if (const int e = forker().run(f)) {
    return error(e);
  }
  state->pid = f.pid;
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

bool Child::write_input(std::string_view bytes, const Deadline& deadline) {
  const Fd& input = m_state->input;
  while (input.valid() && !bytes.empty()) {
    const ssize_t n = ::write(input.get(), bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN) {
      return false;
    }
    pollfd fd{input.get(), POLLOUT, 0};
    const int ready = ::poll(&fd, 1, poll_timeout(deadline));
    if (ready == 0 || (ready < 0 && errno != EINTR) || (fd.revents & (POLLERR | POLLHUP)) != 0) {
      return false;
    }
  }
  return bytes.empty();
}

void Child::close_input() {
  m_state->input.reset();
}

void Child::close_streams() {
  m_state->streams[0].reset();
  m_state->streams[1].reset();
  m_state->input.reset();
}

// The group id cannot be reused while the child is not reaped, so the group
// kill never hits a stranger. Once the child has died, what it started is
// handed to us, and its own strays are told by its mark.
void Child::kill_tree() {
  ::kill(-m_state->pid, SIGKILL);
  const auto until = Clock::now() + kGraceAfterKill;
  while (!m_state->reaped && !has_exited(m_state->pid) && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const std::string_view mark = m_state->mark;
  end_strays([mark](pid_t pid) { return carries(pid, mark); }, until);
}

tl::expected<std::optional<int>, OsError> Child::wait(const Deadline& deadline) {
  // The pipes close a moment before the child can be reaped, so the first
  // looks come quickly and later ones slow down.
  auto pause = std::chrono::microseconds(50);
  while (!m_state->reaped && !reap(*m_state)) {
    if (deadline && Clock::now() >= *deadline) {
      return std::nullopt;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min<std::chrono::microseconds>(pause * 2, std::chrono::milliseconds(10));
  }
  reap_exited_strays();
  return m_state->exit_code;
}

void end_all_children() {
  // The lock is kept to the end of the process: a thread whose tool dies
  // waits for it to reap the tool, and so never goes on to act on the end
  // (a document written with the file missing).
  Registry& r = registry();
  r.lock.lock();
  r.ending = true;
  for (const auto& [pid, mark] : r.tools) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  // What the tools started is handed to us once they are dead; their
  // zombies are left for the end.
  const auto until = Clock::now() + std::chrono::seconds(1);
  for (const auto& [pid, mark] : r.tools) {
    while (!has_exited(pid) && Clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  const pid_t self = ::getpid();
  for (bool any = true; any && Clock::now() < until;) {
    any = false;
    for (const pid_t pid : children_now()) {
      if (r.tools.count(pid) == 0 && !has_exited(pid) && parent_of(pid) == self) {
        kill_stray(pid);
        any = true;
      }
    }
    if (any) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

void end_leftovers() {
  end_strays([](pid_t) { return true; }, Clock::now() + kGraceAfterKill);
}

}  // namespace platform::detail

namespace platform {

bool tools_read_names_as_ansi() {
  return false;
}

}  // namespace platform
