#pragma once

// Content hashing: XXH3-128 over whole files, and the stage that hashes the
// size candidates or takes their hashes from the entry table.

#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/platform.h"
#include "twinsift/src/cache.h"
#include "twinsift/src/scan.h"

namespace twinsift {

// One file with its content hash; the key views the paths text.
struct HashedPair {
  std::string_view path;
  U128 hash;
};

// XXH3-128 (seed 0, default secret) of the file's entire content, read in
// 1 MiB chunks; the digest's high 64 bits are `hi`. Returns the error of the
// open or of a read.
tl::expected<U128, platform::OsError> hash_file_xxh3_128(const std::string& path);

// Hashes the candidates, at most 32 files at once, except those whose stored
// entry passes the reuse rule. New hashes are recorded in `table`. Returns the
// reused pairs in candidate order, then the new ones in candidate order; files
// that cannot be read have no pair. Throws pool::StartError when no worker can
// be started.
std::vector<HashedPair> hash_candidates(const std::vector<SizeCandidate>& candidates,
                                        EntryTable& table);

}  // namespace twinsift
