#pragma once

// The recognition chain: MediaInfo, then ExifTool, then the fallback.

#include <functional>
#include <string>

#include <tl/expected.hpp>

#include "common/platform.h"
#include "lumidex/src/detectors/outcome.h"
#include "lumidex/src/models.h"

namespace lumidex {

// A tool detector: (path, executable) -> identity, nothing or error.
using ToolDetector = std::function<DetectOutcome(const std::string&, const std::string&)>;

// The chain with the two tool detectors passed in: the first identity wins,
// the first error ends the chain (no later detector runs), and when both give
// nothing the result is pattern_fallback::detect(path).
tl::expected<MediaIdentity, platform::OsError> recognize(const std::string& path,
                                                         const std::string& mediainfo_exe,
                                                         const std::string& exiftool_exe,
                                                         const ToolDetector& mediainfo,
                                                         const ToolDetector& exiftool);

// The chain with the real detectors.
tl::expected<MediaIdentity, platform::OsError> recognize(const std::string& path,
                                                         const std::string& mediainfo_exe,
                                                         const std::string& exiftool_exe);

// The per-file task: the chain's identity, or MediaIdentity::unknown(path)
// when a tool could not be run. Never fails and reports nothing.
MediaIdentity identify_file(const std::string& path, const std::string& mediainfo_exe,
                            const std::string& exiftool_exe);

}  // namespace lumidex
