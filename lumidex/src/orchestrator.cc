#include "lumidex/src/orchestrator.h"

#include "lumidex/src/detectors/exiftool_cli.h"
#include "lumidex/src/detectors/mediainfo_cli.h"
#include "lumidex/src/detectors/pattern_fallback.h"

namespace lumidex {

tl::expected<MediaIdentity, ToolFailure> recognize(const std::string& path,
                                                   const std::string& mediainfo_exe,
                                                   const std::string& exiftool_exe,
                                                   const ToolDetector& mediainfo,
                                                   const ToolDetector& exiftool) {
  // Answers are never merged: a later detector runs only when the earlier one
  // ran and found nothing, and never to complete an earlier identity.
  const std::string* tool = &mediainfo_exe;
  DetectOutcome outcome = mediainfo(path, mediainfo_exe);
  if (outcome && !*outcome) {
    tool = &exiftool_exe;
    outcome = exiftool(path, exiftool_exe);
  }
  if (!outcome) {
    return tl::unexpected(ToolFailure{*tool, std::move(outcome.error())});
  }
  if (*outcome) {
    return std::move(**outcome);
  }
  return pattern_fallback::detect(path);
}

tl::expected<MediaIdentity, ToolFailure> recognize(const std::string& path,
                                                   const std::string& mediainfo_exe,
                                                   const std::string& exiftool_exe) {
  return recognize(path, mediainfo_exe, exiftool_exe, mediainfo_cli::detect, exiftool_cli::detect);
}

Identified identify_file(const std::string& path, const std::string& mediainfo_exe,
                         const std::string& exiftool_exe) {
  auto identity = recognize(path, mediainfo_exe, exiftool_exe);
  if (!identity) {
    return {MediaIdentity::unknown(path), std::move(identity.error())};
  }
  return {std::move(*identity), std::nullopt};
}

}  // namespace lumidex
