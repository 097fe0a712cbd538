#include "twinsift/src/hashing.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <span>

#include "common/pool.h"
#include "twinsift/src/xxh3.h"

namespace twinsift {
namespace {

constexpr std::size_t kChunk = 1 << 20;
// Files at least this large are announced for read-ahead.
constexpr std::uint64_t kLargeFile = 1 << 20;
// Reads of data in memory keep each processor busy with one thread; reads
// that wait for a disk want many in flight, and then the rest of the threads
// join (pool::Reserve).
constexpr std::uint64_t kHashThreads = 32;

// One buffer per hashing thread, reused across files: allocating and zeroing
// 1 MiB per file costs as much as hashing a small file. Not zeroed: every
// byte hashed was read into it first.
std::span<std::byte> thread_buffer() {
  thread_local std::unique_ptr<std::byte[]> buffer;
  if (!buffer) {
    buffer = std::make_unique_for_overwrite<std::byte[]>(kChunk);
  }
  return {buffer.get(), kChunk};
}

// Where a hashing thread reports: progress for a status line, and how long
// its reads take, to the reserve of threads. Either may be null.
struct Reporting {
  progress::Stage* progress = nullptr;
  pool::Reserve* reserve = nullptr;

  tl::expected<std::size_t, platform::OsError> read(platform::InputFile& file,
                                                    std::span<std::byte> buffer) const {
    // Once the reserve is open there is nothing left for timing to decide.
    if (reserve == nullptr || reserve->opened()) {
      return file.read(buffer);
    }
    const auto started = std::chrono::steady_clock::now();
    auto n = file.read(buffer);
    if (n) {
      reserve->note(std::chrono::steady_clock::now() - started, *n);
    }
    return n;
  }
};

// Reads until `buffer` is full or the file ends; gives the bytes read. A
// read shorter than asked that brings the count to the size the file had
// when it was opened is taken as its end, which saves a small file the
// second read that would only report it.
tl::expected<std::size_t, platform::OsError> fill(platform::InputFile& file,
                                                  std::span<std::byte> buffer,
                                                  const Reporting& to) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto n = to.read(file, buffer.subspan(got));
    if (!n) {
      return tl::unexpected(n.error());
    }
    if (*n == 0) {
      break;
    }
    got += *n;
    if (got < buffer.size() && got == file.size()) {
      break;
    }
  }
  return got;
}

// The file's whole-content hash; the bytes read are counted chunk by chunk,
// so a large file shows as it goes.
tl::expected<U128, platform::OsError> hash_open_file(platform::InputFile& file,
                                                     const Reporting& to = {}) {
  if (file.size() >= kLargeFile) {
    file.advise_sequential();
  }
  const std::span<std::byte> buffer = thread_buffer();
  auto first = fill(file, buffer, to);
  if (!first) {
    return tl::unexpected(first.error());
  }
  if (to.progress != nullptr) {
    to.progress->add(0, *first);
  }
  if (*first < buffer.size()) {
    return xxh3_128(buffer.data(), *first);
  }
  Xxh3Stream stream;
  stream.update(buffer.data(), *first);
  for (;;) {
    auto got = to.read(file, buffer);
    if (!got) {
      return tl::unexpected(got.error());
    }
    if (*got == 0) {
      break;
    }
    stream.update(buffer.data(), *got);
    if (to.progress != nullptr) {
      to.progress->add(0, *got);
    }
  }
  return stream.digest();
}

// What the first block of a file told.
struct FirstBlock {
  U128 hash;           // of the whole file when `whole`, else of its first block
  bool whole = false;  // the file ended within the block
  bool read = false;   // false: the file could not be opened or read
};

FirstBlock hash_first_block(platform::PathResolver& resolver, std::string_view path,
                            const Reporting& to) {
  auto file = resolver.open(path);
  if (!file) {
    return {};
  }
  // One byte more than the block tells a file of exactly one block from a
  // longer one.
  const std::span<std::byte> buffer = thread_buffer().first(kFirstBlockSize + 1);
  auto got = fill(*file, buffer, to);
  if (!got) {
    return {};
  }
  const bool whole = *got <= kFirstBlockSize;
  return {xxh3_128(buffer.data(), std::min(*got, kFirstBlockSize)), whole, true};
}

// Items per run of a thread: small files in list order share folders and
// come cheap, large ones are better spread one by one.
std::size_t run_length(const std::vector<SizeCandidate>& candidates,
                       const std::vector<std::size_t>& jobs) {
  std::uint64_t bytes = 0;
  for (const std::size_t j : jobs) {
    bytes += std::min<std::uint64_t>(candidates[j].size, kChunk);
  }
  return !jobs.empty() && bytes / jobs.size() < (64u << 10) ? 64 : 1;
}

// Whole-file hashes of the candidates at `jobs`, in that order; nothing for
// a file that cannot be read.
std::vector<std::optional<U128>> hash_whole_files(const PathList& paths,
                                                  const std::vector<SizeCandidate>& candidates,
                                                  const std::vector<std::size_t>& jobs,
                                                  progress::Stage* progress) {
  if (progress != nullptr) {
    std::uint64_t bytes = 0;
    for (const std::size_t j : jobs) {
      bytes += candidates[j].size;
    }
    progress->begin("hashing", jobs.size(), bytes);
  }
  std::vector<std::optional<U128>> hashes(jobs.size());
  pool::Reserve reserve;
  const Reporting to{progress, &reserve};
  pool::run_chunked(
      jobs.size(), kHashThreads, run_length(candidates, jobs),
      [&](std::size_t begin, std::size_t end) {
        platform::PathResolver resolver;
        for (std::size_t j = begin; j < end; ++j) {
          const SizeCandidate& c = candidates[jobs[j]];
          if (auto file = resolver.open(paths[c.path])) {
            if (auto hash = hash_open_file(*file, to)) {
              hashes[j] = *hash;
            }
          }
          if (progress != nullptr) {
            progress->add(1);
          }
        }
      },
      &reserve, pool::processors());
  return hashes;
}

}  // namespace

tl::expected<U128, platform::OsError> hash_file_xxh3_128(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) {
    return tl::unexpected(file.error());
  }
  return hash_open_file(*file);
}

std::vector<HashedPair> hash_candidates(const PathList& paths,
                                        const std::vector<SizeCandidate>& candidates,
                                        EntryTable& table, progress::Stage* progress) {
  std::vector<HashedPair> pairs;
  pairs.reserve(candidates.size());
  std::vector<std::size_t> jobs;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const SizeCandidate& c = candidates[i];
    if (auto stored = table.claim_reusable(paths[c.path], c.size, c.mtime_ms)) {
      pairs.push_back({c.path, *stored});
    } else {
      jobs.push_back(i);
    }
  }
  const auto hashes = hash_whole_files(paths, candidates, jobs, progress);
  // Room for every new entry at once, so a table of a million grows no
  // further than it must.
  table.reserve(table.size() + jobs.size());
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (hashes[j]) {
      const SizeCandidate& c = candidates[jobs[j]];
      pairs.push_back({c.path, *hashes[j]});
      table.record_listed(paths[c.path], c.size, c.mtime_ms, *hashes[j]);
    }
  }
  return pairs;
}

std::vector<HashedPair> hash_duplicate_candidates(const PathList& paths,
                                                  const std::vector<SizeCandidate>& candidates,
                                                  progress::Stage* progress) {
  if (progress != nullptr) {
    std::uint64_t bytes = 0;
    for (const SizeCandidate& c : candidates) {
      bytes += std::min<std::uint64_t>(c.size, kFirstBlockSize);
    }
    progress->begin("hashing first blocks", candidates.size(), bytes);
  }
  std::vector<FirstBlock> blocks(candidates.size());
  pool::Reserve reserve;
  const Reporting to{nullptr, &reserve};
  pool::run_chunked(
      candidates.size(), kHashThreads, 64,
      [&](std::size_t begin, std::size_t end) {
        platform::PathResolver resolver;
        std::uint64_t bytes = 0;
        for (std::size_t i = begin; i < end; ++i) {
          blocks[i] = hash_first_block(resolver, paths[candidates[i].path], to);
          bytes += std::min<std::uint64_t>(candidates[i].size, kFirstBlockSize);
        }
        if (progress != nullptr) {
          progress->add(end - begin, bytes);
        }
      },
      &reserve, pool::processors());

  std::vector<HashedPair> pairs;
  pairs.reserve(candidates.size());
  // Files longer than their first block, ordered so that those of one size
  // with the same first block stand together.
  std::vector<std::size_t> longer;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (blocks[i].read && blocks[i].whole) {
      pairs.push_back({candidates[i].path, blocks[i].hash});
    } else if (blocks[i].read) {
      longer.push_back(i);
    }
  }
  auto key = [&](std::size_t i) {
    return std::tuple(candidates[i].size, blocks[i].hash.hi, blocks[i].hash.lo);
  };
  std::sort(longer.begin(), longer.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  // Only a file whose size and first block another file shares can have a
  // twin; the rest need not be read further.
  std::vector<std::size_t> jobs;
  for (std::size_t k = 0; k < longer.size();) {
    std::size_t end = k + 1;
    while (end < longer.size() && key(longer[end]) == key(longer[k])) {
      ++end;
    }
    if (end - k >= 2) {
      jobs.insert(jobs.end(), longer.begin() + static_cast<std::ptrdiff_t>(k),
                  longer.begin() + static_cast<std::ptrdiff_t>(end));
    }
    k = end;
  }
  // Back in list order, where neighbours share folders.
  std::sort(jobs.begin(), jobs.end());
  const auto hashes = hash_whole_files(paths, candidates, jobs, progress);
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    if (hashes[j]) {
      pairs.push_back({candidates[jobs[j]].path, *hashes[j]});
    }
  }
  return pairs;
}

}  // namespace twinsift
