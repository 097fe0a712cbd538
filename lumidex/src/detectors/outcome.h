#pragma once

// What a tool detector gives back, and the limits every tool run shares.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/platform.h"
#include "lumidex/src/models.h"

namespace lumidex {

// An identity, nothing (the tool ran but did not identify the file), or the
// OS failure that kept the tool from running.
using DetectOutcome = tl::expected<std::optional<MediaIdentity>, platform::OsError>;

// Both tools are known to hang on some corrupt files; a hung run would hold
// its worker forever and the caller would get no documents at all. A run that
// passes this limit is ended and counts as a crash (non-zero exit).
inline constexpr std::chrono::seconds kToolTimeLimit{120};

// What is kept of a tool run's standard output. Real answers are a few
// kilobytes; a tool that prints without end is ended at this size instead of
// growing the process until memory runs out.
inline constexpr std::size_t kToolOutputCap = std::size_t{64} << 20;

// What is kept of its standard error, which nothing reads: enough to see
// what went wrong in a debugger; the rest is drained and dropped.
inline constexpr std::size_t kToolErrorKeep = std::size_t{16} << 10;

// Runs a tool within the limits and hands its exit code and stdout to
// `parse`; stderr is never looked at. A tool that cannot be run gives the
// error outcome; a run that passes a limit gives nothing, so the chain goes on.
template <class Parse>
DetectOutcome run_tool(const std::string& exe, const std::vector<std::string>& args, Parse parse) {
  auto run = platform::run_process(exe, args, kToolTimeLimit, kToolOutputCap, kToolErrorKeep);
  if (!run) {
    return tl::unexpected(std::move(run.error()));
  }
  if (run->timed_out || run->output_capped) {
    return std::nullopt;
  }
  return parse(run->exit_code, std::string_view(run->out));
}

}  // namespace lumidex
