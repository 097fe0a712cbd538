#include "twinsift/src/hashing.h"

#include <algorithm>
#include <chrono>
#include <memory>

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
// Files a thread takes at a time when they are small: neighbours in the list
// share folders and come cheap.
constexpr std::size_t kSmallFilesRun = 64;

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

// The reads of a hashing thread: each one counted in `progress`, and timed
// for the reserve of threads until it opens. Either may be null.
struct Reads {
  progress::Stage* progress = nullptr;
  pool::Reserve* reserve = nullptr;

  tl::expected<std::size_t, platform::OsError> read(platform::InputFile& file,
                                                    std::span<std::byte> buffer) const {
    auto n = timed_read(file, buffer);
    if (n && progress != nullptr) {
      progress->add(0, *n);
    }
    return n;
  }

 private:
  tl::expected<std::size_t, platform::OsError> timed_read(platform::InputFile& file,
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
                                                  std::span<std::byte> buffer, const Reads& reads) {
  std::size_t got = 0;
  while (got < buffer.size()) {
    auto n = reads.read(file, buffer.subspan(got));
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

// The file's whole-content hash.
tl::expected<U128, platform::OsError> hash_open_file(platform::InputFile& file,
                                                     const Reads& reads = {}) {
  if (file.size() >= kLargeFile) {
    file.advise_sequential();
  }
  const std::span<std::byte> buffer = thread_buffer();
  auto first = fill(file, buffer, reads);
  if (!first) {
    return tl::unexpected(first.error());
  }
  if (*first < buffer.size()) {
    return xxh3_128(buffer.data(), *first);
  }
  Xxh3Stream stream;
  stream.update(buffer.data(), *first);
  for (;;) {
    auto got = reads.read(file, buffer);
    if (!got) {
      return tl::unexpected(got.error());
    }
    if (*got == 0) {
      break;
    }
    stream.update(buffer.data(), *got);
  }
  return stream.digest();
}

std::optional<FileHash> hash_first_block(platform::InputFile& file, const Reads& reads) {
  // One byte more than the block tells a file of exactly one block from a
  // longer one.
  const std::span<std::byte> buffer = thread_buffer().first(kFirstBlockSize + 1);
  auto got = fill(file, buffer, reads);
  if (!got) {
    return std::nullopt;
  }
  return FileHash{xxh3_128(buffer.data(), std::min(*got, kFirstBlockSize)), file.size(),
                  *got <= kFirstBlockSize};
}

std::optional<FileHash> hash_whole_file(platform::InputFile& file, const Reads& reads) {
  auto hash = hash_open_file(file, reads);
  if (!hash) {
    return std::nullopt;
  }
  return FileHash{*hash, file.size(), true};
}

// The bytes of a job that a read of `extent` is expected to take.
std::uint64_t expected_bytes(const ReadJob& job, Extent extent) {
  return extent == Extent::FirstBlock ? std::min<std::uint64_t>(job.size, kFirstBlockSize)
                                      : job.size;
}

// Jobs per run of a thread: small files in list order share folders and
// come cheap, large ones are better spread one by one.
std::size_t run_length(std::span<const ReadJob> jobs, Extent extent) {
  if (extent == Extent::FirstBlock) {
    return kSmallFilesRun;
  }
  std::uint64_t bytes = 0;
  for (const ReadJob& job : jobs) {
    bytes += std::min<std::uint64_t>(job.size, kChunk);
  }
  return !jobs.empty() && bytes / jobs.size() < (64u << 10) ? kSmallFilesRun : 1;
}

void begin_stage(progress::Stage* progress, std::span<const ReadJob> jobs, Extent extent) {
  if (progress == nullptr) {
    return;
  }
  std::uint64_t bytes = 0;
  for (const ReadJob& job : jobs) {
    bytes += expected_bytes(job, extent);
  }
  progress->begin(extent == Extent::FirstBlock ? "hashing first blocks" : "hashing", jobs.size(),
                  bytes);
}

}  // namespace

tl::expected<U128, platform::OsError> hash_file_xxh3_128(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) {
    return tl::unexpected(file.error());
  }
  return hash_open_file(*file);
}

std::vector<std::optional<FileHash>> hash_files(const PathList& paths,
                                                std::span<const ReadJob> jobs, Extent extent,
                                                progress::Stage* progress) {
  begin_stage(progress, jobs, extent);
  std::vector<std::optional<FileHash>> hashes(jobs.size());
  pool::Reserve reserve;
  // A first block is counted as the scan's size expects it, by the run: a
  // counter touched per read of 4 kB would cost more than the read.
  const bool whole = extent == Extent::WholeFile;
  const Reads reads{whole ? progress : nullptr, &reserve};
  pool::run_chunked(
      jobs.size(), kHashThreads, run_length(jobs, extent),
      [&](std::size_t begin, std::size_t end) {
        platform::PathResolver resolver;
        std::uint64_t bytes = 0;
        for (std::size_t j = begin; j < end; ++j) {
          if (auto file = resolver.open(paths[jobs[j].path])) {
            hashes[j] = whole ? hash_whole_file(*file, reads) : hash_first_block(*file, reads);
          }
          bytes += whole ? 0 : expected_bytes(jobs[j], extent);
        }
        if (progress != nullptr) {
          progress->add(end - begin, bytes);
        }
      },
      &reserve, pool::processors());
  return hashes;
}

}  // namespace twinsift
