/*
 * Narrows the size candidates to the files still to be read whole, either by dropping those whose
 * hash the table can reuse or by comparing first blocks. What remains keeps list order, and
 * read_jobs turns it, whole or by position, into reads.
 */
#include "twinsift/src/selection.h"

#include <algorithm>

namespace twinsift {
namespace {

ReadJob read_job(const SizeCandidate& c) {
  return {c.path, c.device, c.size, c.file_number};
}

}  // namespace

std::vector<PathIndex> take_reusable(const EntryTable& table,
                                     std::vector<SizeCandidate>& candidates) {
  std::vector<PathIndex> reused;
  reused.reserve(candidates.size());
  std::size_t kept = 0;
  for (const SizeCandidate& c : candidates) {
    if (table.reusable_hash(c.path, c.size, c.mtime_ms)) {
      reused.push_back(c.path);
    } else {
      // Survivors move down in place; kept never passes the loop's position, so no unread
      // candidate is overwritten. With A, B, C and B reusable, C lands in slot 1 and the resize
      // leaves A, C.
      candidates[kept++] = c;
    }
  }
  candidates.resize(kept);
  return reused;
}

Selection select_by_first_block(std::span<const SizeCandidate> candidates,
                                std::span<const std::optional<FileHash>> first_blocks) {
  Selection selection;
  selection.pairs.reserve(candidates.size());
  // Files longer than their first block.
  std::vector<std::size_t> longer;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // An unread file gets no pair and never enters the twin search.
    if (!first_blocks[i]) {
      continue;
    }
    if (first_blocks[i]->whole) {
      selection.pairs.push_back({candidates[i].path, first_blocks[i]->hash});
    } else {
      longer.push_back(i);
    }
  }
  for (const std::size_t i : first_block_twins(longer, first_blocks)) {
    // Read whole already when its first block was.
    if (const auto& whole = first_blocks[i]->whole_hash) {
      selection.pairs.push_back({candidates[i].path, *whole});
    } else {
      selection.to_read.push_back(i);
    }
  }
  // Back in list order, where neighbours share folders.
  std::sort(selection.to_read.begin(), selection.to_read.end());
  return selection;
}

// Job k belongs to positions[k]: positions 0 and 3 give jobs 0 and 1. Each position must be below
// candidates.size().
std::vector<ReadJob> read_jobs(std::span<const SizeCandidate> candidates,
                               std::span<const std::size_t> positions) {
  std::vector<ReadJob> jobs;
  jobs.reserve(positions.size());
  for (const std::size_t i : positions) {
    jobs.push_back(read_job(candidates[i]));
  }
  return jobs;
}

std::vector<ReadJob> read_jobs(std::span<const SizeCandidate> candidates) {
  std::vector<ReadJob> jobs;
  jobs.reserve(candidates.size());
  for (const SizeCandidate& c : candidates) {
    jobs.push_back(read_job(c));
  }
  return jobs;
}

}  // namespace twinsift
