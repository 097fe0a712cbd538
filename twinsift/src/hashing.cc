#include "twinsift/src/hashing.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

#include <xxhash.h>

#include "common/pool.h"

namespace twinsift {
namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr std::uint64_t kHashLimit = 32;

// One buffer per hashing thread, reused across files: allocating and zeroing
// 1 MiB per file costs as much as hashing a small file.
std::span<std::byte> thread_buffer() {
  thread_local std::unique_ptr<std::byte[]> buffer;
  if (!buffer) {
    buffer = std::make_unique<std::byte[]>(kChunk);
  }
  return {buffer.get(), kChunk};
}

}  // namespace

tl::expected<U128, platform::OsError> hash_file_xxh3_128(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) {
    return tl::unexpected(file.error());
  }
  const std::span<std::byte> buffer = thread_buffer();
  XXH3_state_t state;
  XXH3_128bits_reset(&state);
  for (;;) {
    auto got = file->read(buffer);
    if (!got) {
      return tl::unexpected(got.error());
    }
    if (*got == 0) {
      break;
    }
    XXH3_128bits_update(&state, buffer.data(), *got);
  }
  const XXH128_hash_t digest = XXH3_128bits_digest(&state);
  return U128{digest.high64, digest.low64};
}

std::vector<HashedPair> hash_candidates(const std::vector<SizeCandidate>& candidates,
                                        EntryTable& table) {
  std::vector<HashedPair> pairs;
  pairs.reserve(candidates.size());
  std::vector<const SizeCandidate*> jobs;
  for (const SizeCandidate& c : candidates) {
    if (auto stored = reusable_hash(table, c.path, c.size, c.mtime_ms)) {
      pairs.push_back({c.path, *stored});
    } else {
      jobs.push_back(&c);
    }
  }
  if (jobs.empty()) {
    return pairs;
  }
  auto results = pool::run_bounded(jobs.size(), kHashLimit, [&jobs](std::size_t i) {
    auto hash = hash_file_xxh3_128(std::string(jobs[i]->path));
    return hash ? std::optional<U128>(*hash) : std::nullopt;
  });
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    if (!results[i] || !*results[i]) {
      continue;
    }
    const U128 hash = **results[i];
    const SizeCandidate& job = *jobs[i];
    pairs.push_back({job.path, hash});
    record_hash(table, job.path, job.size, job.mtime_ms, hash);
  }
  return pairs;
}

}  // namespace twinsift
