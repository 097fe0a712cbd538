#pragma once

// What must be read: of the size candidates, those whose whole-file hash is
// not known already and that may have a twin.

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "twinsift/src/entry_table.h"
#include "twinsift/src/groups.h"
#include "twinsift/src/hashing.h"
#include "twinsift/src/paths.h"
#include "twinsift/src/scan.h"

namespace twinsift {

// The pairs known without reading on, and the candidates to read whole
// (positions in the candidate list, in its order).
struct Selection {
  std::vector<HashedPair> pairs;
  std::vector<std::size_t> to_read;
};

// With a cache: the paths of the candidates whose entry passes the table's
// reuse rule, in candidate order; `candidates` keeps the others, in their
// order, to be read.
std::vector<PathIndex> take_reusable(const EntryTable& table,
                                     std::vector<SizeCandidate>& candidates);

// Without a cache, from each candidate's first block (`first_blocks`, one per
// candidate; nothing for a file that could not be read): a file that ended
// within its block has its pair at once; a longer one is to be read whole
// only when another file has the same size at open and the same first block,
// and has its pair at once if its first-block read took it whole already.
// A file that changed since the scan is keyed as it was read, so it still
// meets a twin whose size it took.
Selection select_by_first_block(std::span<const SizeCandidate> candidates,
                                std::span<const std::optional<FileHash>> first_blocks);

// The read jobs of the candidates at `positions`, in that order.
std::vector<ReadJob> read_jobs(std::span<const SizeCandidate> candidates,
                               std::span<const std::size_t> positions);

// The read jobs of all the candidates, in their order.
std::vector<ReadJob> read_jobs(std::span<const SizeCandidate> candidates);

}  // namespace twinsift
