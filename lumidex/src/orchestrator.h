#pragma once

// The recognition chain: MediaInfo, then ExifTool, then the fallback.

#include <functional>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "common/platform.h"
#include "lumidex/src/detectors/outcome.h"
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

// The chain with the real detectors.
tl::expected<MediaIdentity, ToolFailure> recognize(const std::string& path,
                                                   const std::string& mediainfo_exe,
                                                   const std::string& exiftool_exe);

// What the per-file task gives: the chain's identity, or
// MediaIdentity::unknown(path) with the tool that could not be started.
struct Identified {
  MediaIdentity identity;
  std::optional<ToolFailure> failure;
};

// The per-file task; never fails.
Identified identify_file(const std::string& path, const std::string& mediainfo_exe,
                         const std::string& exiftool_exe);

}  // namespace lumidex
