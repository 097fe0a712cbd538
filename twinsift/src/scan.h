#pragma once

// The first filter: only files whose size is shared can have a twin.

#include <cstdint>
#include <vector>

#include "common/platform.h"
#include "common/progress.h"
#include "twinsift/src/device_number.h"
#include "twinsift/src/entry_table.h"
#include "twinsift/src/paths.h"

namespace twinsift {

// A listed regular file whose size occurs more than once among the listed
// files, with its size and modification time as the scan saw them.
struct SizeCandidate {
  PathIndex path = 0;
  // Where its data lies, as the scan's metadata told (FileMeta): the device
  // by its number in this run, and the file's number on it.
  DeviceNumber device{};
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
  std::uint64_t file_number = 0;
  friend bool operator==(const SizeCandidate&, const SizeCandidate&) = default;
};

// The name the size scan gives its stage for a status line.
inline constexpr const char* kSizeScanStage = "size scan";

// Inspects every listed path (links followed) and returns the regular files
// whose size is shared with another listed file, in list order. Paths that
// are missing, are not regular files or cannot be inspected are left out
// silently. A path listed twice counts twice. Counts the paths inspected in
// `progress` when given. Throws pool::StartError when no worker can be
// started.
std::vector<SizeCandidate> duplicate_size_candidates(const PathList& paths,
                                                     progress::Stage* progress = nullptr);

}  // namespace twinsift
