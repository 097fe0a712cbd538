#pragma once

// Pieces both platform implementations share; not for use outside them.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

namespace platform::detail {

// "<message> (os error N)" from the system's message for `code`: trailing
// white space removed, "Unknown error N" when the system has no text.
std::string os_error_text_from(std::string message, int code);

// The children run_process has running, so that a start that failed for want
// of resources (open files, processes, memory) can wait until one of them has
// ended and given its share back.
class RunningChildren {
 public:
  // Counts a child about to start; gives how many have ended so far.
  std::uint64_t begin();
  // The child counted by begin() has ended, or (`ran` false) never started.
  void end(bool ran);
  // After a start failed for want of resources (and was ended): true once a
  // child has ended since `ended_before`, so trying again makes sense; false
  // when none is running, so nothing will give resources back.
  bool wait_for_one_to_end(std::uint64_t ended_before);

 private:
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::uint64_t m_running = 0;
  std::uint64_t m_ended = 0;
};

RunningChildren& running_children();

}  // namespace platform::detail
