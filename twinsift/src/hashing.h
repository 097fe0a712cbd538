#pragma once

// Content hashing: XXH3-128 over whole files, and the stage that gives the
// size candidates their hashes.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "common/platform.h"
#include "common/progress.h"
#include "twinsift/src/cache.h"
#include "twinsift/src/paths.h"
#include "twinsift/src/scan.h"
#include "twinsift/src/u128.h"

namespace twinsift {

// Without a cache, the first this many bytes of every candidate are read;
// only a file whose size and first block another candidate shares is read
// whole.
inline constexpr std::size_t kFirstBlockSize = 4 << 10;

// One listed file with the XXH3-128 hash of its whole content.
struct HashedPair {
  PathIndex path = 0;
  U128 hash;
  friend bool operator==(const HashedPair&, const HashedPair&) = default;
};

// XXH3-128 (seed 0, default secret) of the file's entire content, read in
// 1 MiB chunks; the digest's high 64 bits are `hi`. Returns the error of the
// open or of a read.
tl::expected<U128, platform::OsError> hash_file_xxh3_128(const std::string& path);

// With a cache: every candidate gets its whole-file hash, from the table
// where its stored entry passes the reuse rule, else by reading the file; the
// new hashes are recorded in `table`. Files that cannot be read have no pair.
// Counts the files read in `progress` when given. Throws pool::StartError
// when no worker can be started.
std::vector<HashedPair> hash_candidates(const PathList& paths,
                                        const std::vector<SizeCandidate>& candidates,
                                        EntryTable& table, progress::Stage* progress = nullptr);

// Without a cache: whole-file hashes for every candidate that can share its
// content with another, reading no more than that needs. Every file first
// has its first block read; a file no longer than that is hashed from those
// bytes, and a longer one is read whole only when another candidate of its
// size has the same first block. The groups of equal hashes are those that
// hashing every candidate whole would give. Counts the files read in
// `progress` when given. Throws pool::StartError when no worker can be
// started.
std::vector<HashedPair> hash_duplicate_candidates(const PathList& paths,
                                                  const std::vector<SizeCandidate>& candidates,
                                                  progress::Stage* progress = nullptr);

}  // namespace twinsift
