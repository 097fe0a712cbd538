#pragma once

// The recognition chain (MediaInfo, then ExifTool, then the fallback), and
// how a run of consecutive files goes through it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/platform.h"
#include "lumidex/src/detectors/outcome.h"
#include "lumidex/src/exiftool_pool.h"
#include "lumidex/src/models.h"

namespace lumidex {

// A tool detector: (path, executable) -> identity, nothing or error.
using ToolDetector = std::function<DetectOutcome(const std::string&, const std::string&)>;

// A tool that could not be started: its path and the system's reason.
struct ToolFailure {
  std::string tool;
  platform::OsError error;
};

// The chain with the two tool detectors passed in: the first identity wins,
// the first error ends the chain (no later detector runs), and when both give
// nothing the result is pattern_fallback::detect(path).
tl::expected<MediaIdentity, ToolFailure> recognize(const std::string& path,
                                                   const std::string& mediainfo_exe,
                                                   const std::string& exiftool_exe,
                                                   const ToolDetector& mediainfo,
                                                   const ToolDetector& exiftool);

// What the chain gives a file: its identity, or MediaIdentity::unknown(path)
// with the tool that could not be started.
struct Identified {
  MediaIdentity identity;
  std::optional<ToolFailure> failure;
};

// The tools of a run.
struct Tools {
  std::string mediainfo_exe;
  ExifToolPool& exiftool;
};

// The chain for each of a run of consecutive files, in order, never failing:
// MediaInfo first examines in one process the files it can take together
// (mediainfo_cli::batchable, within its limits); a file it did not take, or
// whose batch failed as a whole, gets a MediaInfo process of its own. One
// tool runs at a time. `done` is called as each file gets its record.
std::vector<Identified> identify_files(std::span<const std::string> paths, Tools& tools,
                                       const std::function<void()>& done);

// How a list of `count` files is cut into runs of consecutive files, each
// one piece of work: as many runs as twice the workers (so that they share
// out the end of the list), of at most mediainfo_cli::kMaxBatchFiles files.
// Gives where each run begins; the last ends at `count`.
std::vector<std::size_t> plan_runs(std::size_t count, std::uint64_t workers);

}  // namespace lumidex
