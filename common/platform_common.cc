#include <condition_variable>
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

// The count behind note_opened/note_closed and the waits on it.
struct OpenCount {
  std::mutex lock;
  std::condition_variable closed;
  std::uint64_t open = 0;
  std::uint64_t attempts = 0;
  std::uint64_t closes = 0;
};

OpenCount& open_count() {
  static OpenCount count;
  return count;
}

}  // namespace

void note_opened() {
  OpenCount& c = open_count();
  std::lock_guard lock(c.lock);
  ++c.open;
}

void note_closed() {
  OpenCount& c = open_count();
  {
    std::lock_guard lock(c.lock);
    --c.open;
    ++c.closes;
  }
  c.closed.notify_all();
}

std::uint64_t begin_attempt() {
  OpenCount& c = open_count();
  std::lock_guard lock(c.lock);
  ++c.attempts;
  return c.closes;
}

void end_attempt() {
  OpenCount& c = open_count();
  {
    std::lock_guard lock(c.lock);
    --c.attempts;
  }
  c.closed.notify_all();
}

bool wait_for_a_close(std::uint64_t closes_before) {
  OpenCount& c = open_count();
  std::unique_lock lock(c.lock);
  c.closed.wait(lock,
                [&] { return c.closes != closes_before || (c.open == 0 && c.attempts == 0); });
  return c.closes != closes_before;
}

}  // namespace detail

OsError make_os_error(int code) {
  return OsError{code, os_error_text(code)};
}

}  // namespace platform
