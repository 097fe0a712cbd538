#include "common/platform.h"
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

std::uint64_t RunningChildren::begin() {
  std::lock_guard lock(m_lock);
  ++m_running;
  return m_ended;
}

void RunningChildren::end(bool ran) {
  {
    std::lock_guard lock(m_lock);
    --m_running;
    if (ran) {
      ++m_ended;
    }
  }
  m_changed.notify_all();
}

bool RunningChildren::wait_for_one_to_end(std::uint64_t ended_before) {
  std::unique_lock lock(m_lock);
  m_changed.wait(lock, [&] { return m_ended != ended_before || m_running == 0; });
  return m_ended != ended_before;
}

RunningChildren& running_children() {
  static RunningChildren children;
  return children;
}

}  // namespace detail

OsError make_os_error(int code) {
  return OsError{code, os_error_text(code)};
}

}  // namespace platform
