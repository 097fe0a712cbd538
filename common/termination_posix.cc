// Termination on POSIX: the ending signals are blocked in every thread from
// the start (threads inherit the mask of the one that makes them, and the
// first is made after this), and one thread waits for them. It does what a
// signal handler may not (locks, /proc, the hook) and then ends the process
// with the signal's default action. It takes no descriptor, so a process
// under the lowest limit of open files keeps every one of them.

#include <thread>

#include <signal.h>
#include <unistd.h>

#include "common/child.h"
#include "common/platform_detail.h"
#include "common/termination.h"

namespace platform::detail {
namespace {

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

[[noreturn]] void handle_end(sigset_t watched) {
  int signal_number = 0;
  while (::sigwait(&watched, &signal_number) != 0) {
  }
  // From now on another of them ends the process at once, on this thread.
  for (const int s : kEndingSignals) {
    if (sigismember(&watched, s) == 1) {
      ::signal(s, SIG_DFL);
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &watched, nullptr);
  end_all_children();
  run_termination_hook();
  ::raise(signal_number);
  // A signal whose default action does not end the process.
  ::_exit(128 + signal_number);
}

}  // namespace

void watch_termination() {
  sigset_t watched;
  sigemptyset(&watched);
  for (const int s : kEndingSignals) {
    struct sigaction old {};
    if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
      sigaddset(&watched, s);
    }
  }
  sigset_t before;
  ::pthread_sigmask(SIG_BLOCK, &watched, &before);
  try {
    std::thread([watched] { handle_end(watched); }).detach();
  } catch (const std::exception&) {
    // Without the thread the signals keep their default action.
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
}

}  // namespace platform::detail
