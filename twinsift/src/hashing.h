#pragma once

// Content hashing: XXH3-128 over files, and the one operation that reads a
// list of files. How files are read (how many at once, on which threads, in
// what order) is decided there and nowhere else.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "common/platform.h"
#include "common/progress.h"
#include "twinsift/src/device_number.h"
#include "twinsift/src/device_queues.h"
#include "twinsift/src/paths.h"
#include "twinsift/src/read_policy.h"
#include "twinsift/src/u128.h"

namespace twinsift {

// The bytes at the start of a file that a first-block read hashes.
inline constexpr std::size_t kFirstBlockSize = 4 << 10;

// How much of each file to read.
enum class Extent {
  FirstBlock,  // the first kFirstBlockSize bytes, and whether the file ends there
  WholeFile,
};

// What reading one file gave.
struct FileHash {
  // Of the whole content when `whole`, else of the first kFirstBlockSize bytes.
  U128 hash;
  // The file's length when it was opened, which the scan's may not be.
  std::uint64_t size_at_open = 0;
  bool whole = false;
  // The whole content's hash beside the block's, for a longer file that the
  // first-block stage read whole in the visit of its first block, because a
  // second visit would likely have cost more than the bytes (a disk with a
  // head, or a size that few files share).
  std::optional<U128> whole_hash;
};

// What a stage's reads gave: one result per job, in job order; nothing for a
// file that could not be opened or read. Each is written once, by the thread
// that read its job: the room is left untouched until then, so that its
// first touch, a fault per page, is made beside the reads rather than by the
// caller before the first of them.
class FileHashes {
 public:
  using Result = std::optional<FileHash>;

  FileHashes() = default;
  // Room for `count` results, none written yet.
  explicit FileHashes(std::size_t count)
      : m_results(std::allocator<Result>().allocate(count), Free{count}), m_count(count) {}

  // Writes job `j`'s result: exactly once per job, before any is read.
  void set(std::size_t j, Result result) { std::construct_at(&m_results[j], std::move(result)); }

  std::size_t size() const { return m_count; }
  const Result& operator[](std::size_t j) const { return m_results[j]; }
  Result& operator[](std::size_t j) { return m_results[j]; }
  const Result& back() const { return m_results[m_count - 1]; }
  operator std::span<const Result>() const { return {m_results.get(), m_count}; }

 private:
  // Results need no destruction, only their room given back.
  static_assert(std::is_trivially_destructible_v<Result>);
  struct Free {
    std::size_t count;
    void operator()(Result* results) const { std::allocator<Result>().deallocate(results, count); }
  };
  std::unique_ptr<Result[], Free> m_results;
  std::size_t m_count = 0;
};

// Of the files at `longer` in `blocks`, each longer than its first block,
// those that another of them matches in size at open and in first block: the
// twins, which only their whole content tells apart. Sorts `longer` by that
// key and gives the twins in that order.
std::vector<std::size_t> first_block_twins(std::span<std::size_t> longer,
                                           std::span<const FileHashes::Result> blocks);

// XXH3-128 (seed 0, default secret) of the file's entire content, read in
// 1 MiB chunks after its first block, as hash_files reads a file that it
// takes whole in one visit; the digest's high 64 bits are `hi`. Returns the
// error of the open or of a read.
tl::expected<U128, platform::OsError> hash_file_xxh3_128(const std::string& path);

// Reads `extent` of every job's file and hashes it: one result per job, in
// job order. Each device's files are read as its kind in `kinds` says
// (read_policy.h), found by its check in the first stage that reads it.
// Shows the files and bytes done in `progress` when given, as its own stage.
// Throws pool::StartError when no worker can be started.
FileHashes hash_files(const PathList& paths, std::span<const ReadJob> jobs, Extent extent,
                      DeviceKinds& kinds, progress::Stage* progress = nullptr);

}  // namespace twinsift
