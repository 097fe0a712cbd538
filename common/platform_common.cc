#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "common/os_error.h"
#include "common/platform_detail.h"

namespace platform {

namespace detail {

std::string os_error_text_from(std::string message, int code) {
  while (!message.empty() && (message.back() == ' ' || message.back() == '\t' ||
                              message.back() == '\r' || message.back() == '\n')) {
    message.pop_back();
  }
  if (message.empty()) {
    message = "Unknown error " + std::to_string(code);
  }
  return message + " (os error " + std::to_string(code) + ")";
}

namespace {

// The longest pause an attempt makes while nothing of ours is open; the
// pauses double from 1 ms, about an eighth of a second in all.
constexpr std::chrono::milliseconds kLongestPause{64};

// The count behind note_opened/note_closed and the waits on it. Every open
// and close of the run passes here, on many threads at once: the counts are
// atomics, and the lock is taken only when a thread waits or must be woken.
struct OpenCount {
  std::atomic<std::uint64_t> open{0};
  std::atomic<std::uint64_t> attempts{0};
  std::atomic<std::uint64_t> closes{0};
  std::atomic<std::uint64_t> waiters{0};
  // Set when pauses with nothing of ours open ran out without freeing
  // anything; until something of ours opens again, such waits end at once.
  std::atomic<bool> idle_in_vain{false};
  std::mutex lock;
  std::condition_variable changed;

  // After a count changed: wakes the waiters, if any. A waiter registers
  // before it looks at the counts under the lock, and the lock is taken
  // here before the wake, so a change between its look and its sleep is
  // never missed.
  void wake() {
    if (waiters.load() != 0) {
      { std::lock_guard guard(lock); }
      changed.notify_all();
    }
  }
};

OpenCount& open_count() {
  static OpenCount count;
  return count;
}

}  // namespace

void note_opened() {
  OpenCount& c = open_count();
  ++c.open;
  if (c.idle_in_vain.load(std::memory_order_relaxed)) {
    c.idle_in_vain = false;
  }
}

void note_closed() {
  OpenCount& c = open_count();
  // The close is counted before what is open goes down: a waiter that sees
  // nothing open then sees this close too (wait_for_a_close).
  ++c.closes;
  --c.open;
  c.wake();
}

std::uint64_t begin_attempt() {
  OpenCount& c = open_count();
  ++c.attempts;
  return c.closes.load();
}

void end_attempt() {
  OpenCount& c = open_count();
  --c.attempts;
  c.wake();
}

bool wait_for_a_close(std::uint64_t closes_before, std::chrono::milliseconds& pause) {
  if (reclaim_idle()) {
    return true;
  }
  OpenCount& c = open_count();
  ++c.waiters;
  std::unique_lock guard(c.lock);
  auto closed = [&] { return c.closes.load() != closes_before; };
  bool again = false;
  c.changed.wait(guard, [&] {
    // Read against the order the counts change in: an attempt counts what
    // it opened before it ends, and a close is counted before what is open
    // goes down. So a look that finds no attempt and nothing open cannot
    // have missed a close that freed what this attempt lacked.
    const bool idle = c.attempts.load() == 0 && c.open.load() == 0;
    again = closed();
    return again || idle;
  });
  if (!again && pause <= kLongestPause && !c.idle_in_vain.load()) {
    c.changed.wait_for(guard, pause, closed);
    pause *= 2;
    again = true;
  } else if (!again) {
    c.idle_in_vain = true;
  }
  --c.waiters;
  return again;
}

}  // namespace detail

OsError make_os_error(int code) {
  return OsError{code, os_error_text(code)};
}

}  // namespace platform
