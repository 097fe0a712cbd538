#pragma once

// Child processes: started by exact path, drained, bounded in time and in the
// output kept.

#include <chrono>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/os_error.h"

namespace platform {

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

// How run_process ends a child that passes a limit, on every platform: the
// child and every process it started are killed at once; the pipes are read
// for at most this much longer (a process that escaped the kill may still hold
// them) and the child's exit is waited for as long; then the result is
// returned, whatever still runs.
inline constexpr std::chrono::seconds kGraceAfterKill{5};

// How much standard output each running child may have captured without
// asking for anything. Past it, a run takes the one process-wide allowance
// for a large output first and keeps it until run_process returns: while
// another run holds it, the child is left blocked on its full pipe, and that
// wait does not count towards its time limit. So the standard output captured
// by running children at once is at most this much per child plus one output
// of up to its cap, however many children run; the holder never waits for
// another run, so the wait always ends; and what a run captures never depends
// on how many others run.
inline constexpr std::size_t kSharedOutput = std::size_t{256} << 10;

// Starts `program` by its exact path (never searched on PATH) with `args` as
// its argument vector, no shell. stdin is inherited; stdout and stderr are
// drained together. Up to `output_cap` bytes of stdout are kept: more kills
// the child's whole tree (see kGraceAfterKill), as passing the time limit does.
// Of stderr the first `error_keep` bytes are kept and the rest is read and
// dropped; its volume ends nothing. When a start fails for want of resources,
// it waits as the opens of files.h do. Fails only when the child cannot be
// started or its pipes cannot be read.
tl::expected<ProcessResult, OsError> run_process(
    const std::string& program, const std::vector<std::string>& args,
    std::chrono::milliseconds time_limit,
    std::size_t output_cap = std::numeric_limits<std::size_t>::max(),
    std::size_t error_keep = std::numeric_limits<std::size_t>::max());

}  // namespace platform
