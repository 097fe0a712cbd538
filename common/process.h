#pragma once

// Child processes: started by exact path, drained, bounded in time and in the
// output kept; run once (run_process) or kept running to answer one request
// after another (KeptProcess).

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/os_error.h"

namespace platform {

namespace detail {
class Child;
}

// What a child process left behind. A non-zero exit is data, not an error.
struct ProcessResult {
  // The exit code; a child ended by a signal, a crash or a kill for passing a
  // limit reports a non-zero code here.
  int exit_code = 0;
  // The time limit passed: the child and everything it started were killed.
  bool timed_out = false;
  // Standard output passed the output cap: the child and everything it
  // started were killed, and `out` holds only its first `output_cap` bytes.
  bool output_capped = false;
  std::string out;
  // The first `error_keep` bytes of standard error; the rest was read and
  // dropped.
  std::string err;
};

// A time limit this long or longer counts as none.
inline constexpr std::chrono::milliseconds kNoTimeLimit = std::chrono::hours(24 * 365 * 100);

// How a child that passes a limit is ended, on every platform: the child and
// every process it started are killed at once; the pipes are read for at
// most this much longer (a process that escaped the kill may still hold
// them) and the child's exit is waited for as long; then the result is
// returned, whatever still runs.
inline constexpr std::chrono::seconds kGraceAfterKill{5};

// How much standard output each running child may have captured for one
// answer without asking for anything. Past it, the answer takes the one
// process-wide allowance for a large output first and keeps it until it is
// complete: while others hold it or wait for it, in the order they asked,
// the child is left blocked on its full pipe, and that wait does not count
// towards its time limit. So the standard output captured by running
// children at once is at most this much per child plus one output of up to
// its cap, however many children run, and what an answer holds never
// depends on how many others run. A holder never waits again and keeps it
// at most its time limit and the grace after a kill: an answer waits at
// most that long for each one ahead of it.
inline constexpr std::size_t kSharedOutput = std::size_t{256} << 10;

// The limits of one answer: a run of run_process, or one exchange with a
// KeptProcess.
struct Limits {
  std::chrono::milliseconds time = kNoTimeLimit;
  // Standard output kept; more kills the child's whole tree, as passing the
  // time limit does.
  std::size_t output_cap = std::numeric_limits<std::size_t>::max();
  // Of standard error the first this many bytes are kept and the rest is
  // read and dropped; its volume ends nothing.
  std::size_t error_keep = std::numeric_limits<std::size_t>::max();
};

// Starts `program` by its exact path (never searched on PATH) with `args` as
// its argument vector, no shell, and drains its stdout and stderr together
// within `limits` until it ends. stdin is inherited. When a start fails for
// want of resources, it waits as the opens of files.h do. Fails only when the
// child cannot be started or its pipes cannot be read.
tl::expected<ProcessResult, OsError> run_process(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const Limits& limits);

// The same with the limits spelt out.
inline tl::expected<ProcessResult, OsError> run_process(
    const std::string& program, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit,
    std::size_t output_cap = std::numeric_limits<std::size_t>::max(),
    std::size_t error_keep = std::numeric_limits<std::size_t>::max()) {
  return run_process(program, args, Limits{time_limit, output_cap, error_keep});
}

// What one request to a KeptProcess brought.
struct Answer {
  enum class End {
    Complete,  // the caller's test accepted what came on stdout
    Ended,     // the child closed its output or its input first
    TimedOut,  // the time limit passed: the child and all it started were killed
    Capped,    // stdout passed the cap: killed likewise
    NotSent,   // the request was not sent: stdout had brought bytes before it
               // (the child was killed, since no answer could be told from
               // them), or the idle child had been ended to make room
  };
  End end = End::Ended;
  // What came on stdout for this request (up to the cap), and the first bytes
  // of stderr.
  std::string out;
  std::string err;
};

// A child kept running to answer one request after another: each request is
// written to its standard input, and its answer read from its standard
// output until the caller's test says it is complete. Started as
// run_process starts a child, with stdin on a pipe of ours. After any end but
// Complete the child is gone (killed, or it ended), and asking again gives
// Ended. Between answers it is idle: when an open or a start of the layer
// then fails for want of resources, an idle one is ended to make room
// (asking it then gives NotSent). Move-only; the destructor ends the child
// (see end()).
class KeptProcess {
 public:
  static tl::expected<KeptProcess, OsError> start(const std::string& program,
                                                  const std::vector<std::string>& args);
  KeptProcess(KeptProcess&& other) noexcept;
  KeptProcess& operator=(KeptProcess&& other) noexcept;
  ~KeptProcess();

  // Whether the child may still answer: started, every answer so far was
  // complete, and it was not ended to make room.
  bool running() const;

  // Writes `request` and reads both streams within `limits` until
  // complete(out) is true for what stdout brought so far; standard error is
  // drained meanwhile and kept as `limits` says.
  Answer ask(std::string_view request, const std::function<bool(std::string_view)>& complete,
             const Limits& limits);

  // Writes `goodbye` (what asks the child to end) and closes its input; the
  // child is waited for when the object goes, the grace after a kill at
  // most, then killed with all it started. Ending several at once lets them
  // end side by side.
  void end(std::string_view goodbye);

  struct State;

 private:
  explicit KeptProcess(std::unique_ptr<State> state);
  // The child, taken out of the idle ones: nothing when it was ended meanwhile.
  detail::Child* take_back();
  void kill();
  std::unique_ptr<State> m_state;
};

// Whether a tool that reads file names as text (from a file or a pipe) takes
// them in the system's ANSI code page unless told they are UTF-8: true on
// Windows; on POSIX a name is its bytes.
bool tools_read_names_as_ansi();

// Ends what children of ours left behind when they ended (a process that
// left a tool's tree and was handed to us), with the processes they started;
// for the end of a run, when no child runs. Waits the grace after a kill at
// most.
void end_leftover_processes();

}  // namespace platform
