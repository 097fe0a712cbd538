// The termination hook, the same on every system; the handling of the end
// itself is in termination_posix.cc and termination_win32.cc.

#include "common/termination.h"

#include <mutex>
#include <utility>

#include "common/platform_detail.h"

namespace platform {
namespace {

struct Hook {
  std::mutex lock;
  std::function<void()> run;
};

Hook& hook() {
  // Never destroyed: an end may come while static objects are destroyed.
  static Hook* h = new Hook;
  return *h;
}

}  // namespace

void set_termination_hook(std::function<void()> run) {
  Hook& h = hook();
  std::lock_guard lock(h.lock);
  h.run = std::move(run);
}

void detail::run_termination_hook() {
  Hook& h = hook();
  // Held to the end, which is near: the hook's owner cannot go meanwhile.
  h.lock.lock();
  if (h.run) {
    try {
      h.run();
    } catch (...) {
      // The process ends all the same.
    }
  }
}

}  // namespace platform
