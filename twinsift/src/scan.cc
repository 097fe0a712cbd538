#include "twinsift/src/scan.h"

#include <optional>
#include <string>
#include <unordered_map>

#include "common/platform.h"
#include "common/pool.h"
#include "twinsift/src/cache.h"

namespace twinsift {
namespace {

constexpr std::uint64_t kScanLimit = 64;

std::optional<SizeCandidate> probe(std::string_view path) {
  auto meta = platform::file_meta(std::string(path));
  if (!meta || !meta->is_regular) {
    return std::nullopt;
  }
  return SizeCandidate{path, meta->size, mtime_ms_from_meta(*meta)};
}

}  // namespace

std::vector<SizeCandidate> duplicate_size_candidates(const std::vector<std::string_view>& paths) {
  if (paths.empty()) {
    return {};
  }
  auto probes = pool::run_bounded(paths.size(), kScanLimit,
                                  [&paths](std::size_t i) { return probe(paths[i]); });

  // Two passes instead of one list per size: a million distinct sizes would
  // otherwise mean a million small allocations. The first pass counts, the
  // second gives each shared size its block of the result, blocks in the order
  // their sizes first appear.
  struct SizeGroup {
    std::size_t count = 0;
    std::size_t next = 0;  // write position in the result, once assigned
    bool placed = false;
  };
  std::unordered_map<std::uint64_t, SizeGroup> groups;
  groups.reserve(paths.size());
  for (const auto& slot : probes) {
    if (slot && *slot) {
      ++groups[(*slot)->size].count;
    }
  }
  std::size_t total = 0;
  for (const auto& [size, group] : groups) {
    if (group.count >= 2) {
      total += group.count;
    }
  }
  std::vector<SizeCandidate> result(total);
  std::size_t block_start = 0;
  for (const auto& slot : probes) {
    if (!slot || !*slot) {
      continue;
    }
    SizeGroup& group = groups.find((*slot)->size)->second;
    if (group.count < 2) {
      continue;
    }
    if (!group.placed) {
      group.placed = true;
      group.next = block_start;
      block_start += group.count;
    }
    result[group.next++] = **slot;
  }
  return result;
}

}  // namespace twinsift
