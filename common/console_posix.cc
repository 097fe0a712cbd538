#include <cerrno>

#include <pthread.h>
#include <signal.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>
#include <unistd.h>

#include "common/console.h"
#include "common/platform_detail.h"
#include "common/posix/fd.h"

namespace platform {
namespace {

tl::expected<void, OsError> write_std(int fd, std::string_view bytes) {
  if (!posix::write_all(fd, bytes)) {
    return tl::unexpected(make_os_error(errno));
  }
  return {};
}

}  // namespace

void init_process() {
  // Children get the default action back (child_posix.cc).
  ::signal(SIGPIPE, SIG_IGN);
  detail::watch_termination();
#if defined(__GLIBC__)
  // Blocks up to 32 MiB come from the heap and stay in it when freed, up to
  // 16 MiB left free at its top, instead of each being mapped fresh from the
  // system, faulted in page by page and unmapped again. Warm, on the bench's
  // sets of this machine, twinsift without a cache took 37 ms instead of 43
  // on mixed, 13 instead of 16 on same-size and 298 instead of 306 on
  // many-small; writing a new cache, 32 ms instead of 45 on mixed and 32
  // instead of 66 on same-size. At a million listed paths its peak grew by
  // 2.5 MiB (first run) and 5.4 MiB (rerun with a cache); leaving 32 MiB at
  // the top grew the first run's by 25 MiB.
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 16 << 20);
  // Threads get stacks of at most 1 MiB, 16 times the largest frame of
  // ours, instead of the 8 MiB that the usual stack limit gives. The system
  // library keeps the stacks of ended threads for the next ones, up to
  // 40 MiB: stacks of 8 MiB fitted five of the fifteen threads a stage
  // starts, and each of the others was mapped, guarded and unmapped again,
  // which interrupts every processor the process runs on. Warm, on the
  // bench's sets of this machine, twinsift without a cache took 35 ms
  // instead of 41 on mixed and 13 instead of 16 on same-size.
  constexpr std::size_t kThreadStack = std::size_t{1} << 20;
  pthread_attr_t threads;
  if (::pthread_getattr_default_np(&threads) == 0) {
    std::size_t stack = 0;
    if (::pthread_attr_getstacksize(&threads, &stack) == 0 && stack > kThreadStack) {
      ::pthread_attr_setstacksize(&threads, kThreadStack);
      ::pthread_setattr_default_np(&threads);
    }
    ::pthread_attr_destroy(&threads);
  }
#endif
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

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return args;
}

tl::expected<void, OsError> write_stdout(std::string_view bytes) {
  return write_std(STDOUT_FILENO, bytes);
}

tl::expected<void, OsError> write_stderr(std::string_view bytes) {
  return write_std(STDERR_FILENO, bytes);
}

bool stderr_is_terminal() {
  return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace platform
