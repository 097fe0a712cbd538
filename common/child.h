#pragma once

// The per-system child process under run_process and KeptProcess
// (child_posix.cc, child_win32.cc): started by exact path with both output
// streams on pipes and, when asked, its input on a pipe too; read with a
// deadline, killed with everything it started, waited for. The policy of a
// run (limits, caps, retries, grace) is not here but in process.cc.
//
// Whatever ends this process ends every child too, with what they started:
// a signal or a console event that ends it first ends them
// (end_all_children), and a child cannot outlive it even when it is killed
// outright (Linux: the child is sent SIGKILL when this process dies;
// Windows: a job that ends everything in it when its last handle closes).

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

// Where a child's standard input comes from.
enum class Input {
  Inherited,  // ours
  Pipe,       // a pipe of ours: write_input
};

class Child {
 public:
  // Starts `program` with `args`, stdout and stderr on pipes of ours. The
  // error carries the native code of the failing call. Once the process is
  // ending (end_all_children), nothing is started any more.
  static tl::expected<Child, OsError> start(const std::string& program,
                                            const std::vector<std::string>& args,
                                            Input input = Input::Inherited);
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  ~Child();

  bool streams_open() const;
  // Waits until `deadline` for bytes or the end of either open stream.
  tl::expected<ChildRead, OsError> read(const Deadline& deadline);
  // Writes all of `bytes` to the child's input pipe, waiting until
  // `deadline` at most; false when it could not (the child closed its end,
  // or did not read in time).
  bool write_input(std::string_view bytes, const Deadline& deadline);
  // Closes our end of the input pipe: the child reads its end.
  void close_input();
  // Closes our ends of both output pipes, and of the input pipe.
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

// For the process's end, on the thread that ends it: no child is started
// any more, and every child is killed with everything it started (Linux:
// also whatever they left behind that was handed to this process), waiting
// a short while at most for them to go.
void end_all_children();

// Ends, with the processes they started, the processes that children left
// behind when they ended (Linux: those handed to this process as their
// subreaper; Windows: nothing is left, each child's job ended with it).
void end_leftovers();

}  // namespace platform::detail
