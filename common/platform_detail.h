#pragma once

// Pieces the platform implementations share; not for use outside them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/os_error.h"

namespace platform::detail {

// "<message> (os error N)" from the system's message for `code`: trailing
// white space removed, "Unknown error N" when the system has no text.
std::string os_error_text_from(std::string message, int code);

// No file name or argument can hold a NUL byte, but the system interfaces
// would silently cut the text there and act on another name; such a text is
// refused instead.
inline bool has_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

// True for a native error code that says the system lacks a resource right
// now (open files, processes, memory), so the same call may succeed once
// this process gives some back.
bool is_resource_code(int code);

// What this process holds open through the layer and gives back in its own
// time: open files, folder handles, running children. Each counts from the
// moment it is open (counted inside the attempt that opened it) until it is
// closed.
void note_opened();
void note_closed();

// Brackets one attempt to open something: while it runs, a thread that ran
// short does not take "nothing of ours is open" for an answer, since the
// attempt may hold descriptors it has not counted yet. The start gives the
// count of closes so far.
std::uint64_t begin_attempt();
void end_attempt();

// After an attempt failed for want of resources: true when it is worth
// trying again.
// - While something of ours is open or being opened, it waits until
//   something of ours has been closed since `closes_before`.
// - While nothing of ours is, what holds the resources lies outside this
//   count and may be gone in a moment: the C runtime opens files of its own
//   for an instant (a new thread's first allocation reads the number of
//   processors), and other processes may share the limit. It then pauses
//   for `pause` (less when something of ours closes) and doubles it. Once
//   the pauses have grown past the longest it gives false, and so does every
//   such wait at once until something of ours opens again: nothing frees
//   any.
bool wait_for_a_close(std::uint64_t closes_before, std::chrono::milliseconds& pause);

// Ends one kept child that waits for its next request (process.cc), which
// counts as a close; false when none waits. wait_for_a_close does this
// before it waits: such a child gives nothing back in its own time.
bool reclaim_idle();

// The one resource policy of the layer: runs `attempt` (which gives a
// tl::expected<T, OsError> and counts what it opened) and, while it fails for
// want of resources, waits for something of ours to close (or, with nothing
// of ours open, pauses a little) and runs it again.
// With `may_wait` false it never waits: for what can be done without.
template <class Attempt>
auto retry_for_resources(Attempt attempt, bool may_wait = true) -> decltype(attempt()) {
  // Ends the attempt however it ends, a throw included: an attempt left
  // counted would have every later wait take it for something of ours.
  struct Ended {
    ~Ended() { end_attempt(); }
  };
  std::chrono::milliseconds pause{1};
  for (;;) {
    std::uint64_t closes_before = 0;
    auto result = [&] {
      closes_before = begin_attempt();
      const Ended ended;
      return attempt();
    }();
    if (result || !may_wait || !is_resource_code(result.error().code) ||
        !wait_for_a_close(closes_before, pause)) {
      return result;
    }
  }
}

// retry_for_resources for an attempt that gives something the caller keeps
// open for a while (a handle, a child): counted as ours once it is open. The
// caller gives the count back with note_closed() when it is closed
// (ClosedAtEnd does that at the end of a scope).
template <class Attempt>
auto open_counted(Attempt attempt, bool may_wait = true) -> decltype(attempt()) {
  return retry_for_resources(
      [&] {
        auto opened = attempt();
        if (opened) {
          note_opened();
        }
        return opened;
      },
      may_wait);
}

struct ClosedAtEnd {
  ClosedAtEnd() = default;
  ClosedAtEnd(const ClosedAtEnd&) = delete;
  ClosedAtEnd& operator=(const ClosedAtEnd&) = delete;
  ~ClosedAtEnd() { note_closed(); }
};

// Closes a native file handle held by InputFile or OutputFile; the checked
// form gives the native error code of the close (0 for none), where a delayed
// write failure can show up.
void close_native_file(std::intptr_t handle);
int close_native_file_checked(std::intptr_t handle);

// The most bytes of output that running children's captures held at once
// (run_process), since the start or since the last call with `reset`; a
// reset starts the count again from what is held now.
std::size_t captured_output_peak(bool reset = false);

// Starts the handling of termination.h; for init_process.
void watch_termination();

// Runs the termination hook, if any (termination.h).
void run_termination_hook();

// The invalid handle value InputFile and OutputFile use for "none".
inline constexpr std::intptr_t kNoHandle = -1;

}  // namespace platform::detail
