#pragma once

// The per-system child process under run_process (child_posix.cc,
// child_win32.cc): started by exact path with both output streams on pipes,
// read with a deadline, killed with everything it started, waited for. The
// policy of a run (limits, caps, retries, grace) is not here but in
// process.cc.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/os_error.h"

namespace platform::detail {

using Clock = std::chrono::steady_clock;
// No value: no deadline at all.
using Deadline = std::optional<Clock::time_point>;

enum class Stream { Out, Err };

// What one read of the child's streams brought.
struct ChildRead {
  enum class Kind {
    Bytes,   // `bytes` came on `stream` (possibly none at all)
    Closed,  // `stream` reached its end
    Idle,    // the deadline passed first, or no stream is open any more
  };
  Kind kind = Kind::Idle;
  Stream stream = Stream::Out;
  // Valid until the next call on the child.
  std::string_view bytes;
};

class Child {
 public:
  // Starts `program` with `args`, stdin inherited and stdout and stderr on
  // pipes of ours. The error carries the native code of the failing call.
  static tl::expected<Child, OsError> start(const std::string& program,
                                            const std::vector<std::string>& args);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  bool streams_open() const;
  // Waits until `deadline` for bytes or the end of either open stream.
  tl::expected<ChildRead, OsError> read(const Deadline& deadline);
  // Closes our ends of both pipes.
  void close_streams();
  // Kills the child and every process it started, now.
  void kill_tree();
  // The child's exit code once it has ended, waiting until `deadline` at
  // most; nothing when it has not ended by then.
  tl::expected<std::optional<int>, OsError> wait(const Deadline& deadline);

  // The exit code reported for a child killed for passing a limit.
  static int killed_exit_code();

  struct State;

 private:
  explicit Child(std::unique_ptr<State> state);
  std::unique_ptr<State> m_state;
};

}  // namespace platform::detail
