#pragma once

// What a tool detector gives back, and the limits every tool run shares.

#include <chrono>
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

// Runs a tool within the time limit and hands its exit code and stdout to
// `parse`; stderr is never looked at. A tool that cannot be run gives the
// error outcome, a run that passes the limit gives nothing.
template <class Parse>
DetectOutcome run_tool(const std::string& exe, const std::vector<std::string>& args, Parse parse) {
  auto run = platform::run_process(exe, args, kToolTimeLimit);
  if (!run) {
    return tl::unexpected(std::move(run.error()));
  }
  if (run->timed_out) {
    return std::nullopt;
  }
  return parse(run->exit_code, std::string_view(run->out));
}

}  // namespace lumidex
