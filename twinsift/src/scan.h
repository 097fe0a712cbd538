#pragma once

// The first filter: only files whose size is shared can have a twin.

#include <cstdint>
#include <string_view>
#include <vector>

namespace twinsift {

// A listed regular file whose size occurs more than once among the listed
// files. `path` views the paths text, which outlives every stage.
struct SizeCandidate {
  std::string_view path;
  std::uint64_t size = 0;
  std::uint64_t mtime_ms = 0;
};

// Inspects every path (links followed, at most 64 at once) and returns the
// regular files whose size is shared with another listed file: grouped by
// size, in list order within each size. Paths that are missing, are not
// regular files or cannot be inspected are left out silently. A path listed
// twice counts twice. Throws pool::StartError when no worker can be started.
std::vector<SizeCandidate> duplicate_size_candidates(const std::vector<std::string_view>& paths);

}  // namespace twinsift
