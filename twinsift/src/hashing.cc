#include "twinsift/src/hashing.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <tuple>

#include "common/pool.h"
#include "twinsift/src/device_queues.h"
#include "twinsift/src/size_counts.h"
#include "twinsift/src/xxh3.h"

namespace twinsift {
namespace {

constexpr std::size_t kChunk = 1 << 20;
// Files at least this large are announced for read-ahead.
constexpr std::uint64_t kLargeFile = 1 << 20;
// Files up to this size are read whole in the visit that reads their first
// block on a disk with a head, and on any other device that waits when at
// most kFewOfASize listed files have their size (most often a file and its
// copies, whose first blocks will match): a second visit would cost a move
// of the head, a round trip or a request, about what this much transfer
// costs. From memory a visit costs only an open: there nothing is read on.
constexpr std::uint64_t kWholeInOneVisit = 1 << 20;
constexpr std::uint32_t kFewOfASize = 4;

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

// The reads of a hashing thread, each told in `done` (when the first ended,
// and how many waited for the device) and counted in `progress` when given.
struct Reads {
  DeviceQueues::Done& done;
  progress::Stage* progress = nullptr;

  tl::expected<std::size_t, platform::OsError> read(platform::InputFile& file,
                                                    std::span<std::byte> buffer) const {
    auto told = file.read_telling(buffer);
    if (!told) {
      return tl::unexpected(told.error());
    }
    if (!done.reached) {
      done.reached = DeviceQueues::Clock::now();
    }
    done.waits += told->waited ? 1 : 0;
    if (progress != nullptr) {
      progress->add(0, told->bytes);
    }
    return told->bytes;
  }
};

// Reads until `buffer` is full or the file ends, `held` bytes into the file
// (those before are in the buffer); gives the bytes in the buffer. A read
// shorter than asked that brings the count to the size the file had when it
// was opened is taken as its end, which saves a small file the second read
// that would only report it.
tl::expected<std::size_t, platform::OsError> fill(platform::InputFile& file,
                                                  std::span<std::byte> buffer, const Reads& reads,
                                                  std::size_t held = 0) {
  std::size_t got = held;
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

// The file's whole-content hash, when the first `held` bytes of the file
// are in the thread's buffer already.
tl::expected<U128, platform::OsError> hash_rest(platform::InputFile& file, std::size_t held,
                                                const Reads& reads) {
  if (file.size() >= kLargeFile) {
    file.advise_sequential();
  }
  const std::span<std::byte> buffer = thread_buffer();
  auto filled = fill(file, buffer, reads, held);
  if (!filled) {
    return tl::unexpected(filled.error());
  }
  const std::size_t first = *filled;
  if (first < buffer.size()) {
    return xxh3_128(buffer.data(), first);
  }
  Xxh3Stream stream;
  stream.update(buffer.data(), first);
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

// The first block's hash; and the whole content's too when `whole_up_to`
// reaches the file's size, read on in the same visit.
tl::expected<FileHash, platform::OsError> hash_first_block(platform::InputFile& file,
                                                           const Reads& reads,
                                                           std::uint64_t whole_up_to) {
  // One byte more than the block tells a file that ends there from a longer
  // one.
  const std::span<std::byte> buffer = thread_buffer().first(kFirstBlockSize + 1);
  auto got = fill(file, buffer, reads);
  if (!got) {
    return tl::unexpected(got.error());
  }
  FileHash block{xxh3_128(buffer.data(), std::min(*got, kFirstBlockSize)), file.size(),
                 *got <= kFirstBlockSize, std::nullopt};
  if (block.whole || file.size() > whole_up_to) {
    return block;
  }
  auto whole = hash_rest(file, *got, reads);
  if (!whole) {
    return tl::unexpected(whole.error());
  }
  block.whole_hash = *whole;
  return block;
}

// Read as a file taken whole in the visit of its first block, so that every
// visit's first read is as short, and the time to it tells how far the
// device had to go.
std::optional<FileHash> hash_whole_file(platform::InputFile& file, const Reads& reads) {
  auto read = hash_first_block(file, reads, std::numeric_limits<std::uint64_t>::max());
  if (!read) {
    return std::nullopt;
  }
  return FileHash{read->whole ? read->hash : *read->whole_hash, read->size_at_open, true,
                  std::nullopt};
}

// The bytes of a job that a read of `extent` is expected to take.
std::uint64_t expected_bytes(const ReadJob& job, Extent extent) {
  return extent == Extent::FirstBlock ? std::min<std::uint64_t>(job.size, kFirstBlockSize)
                                      : job.size;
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

// Reads the claims of a stage, each into `hashes`.
struct ClaimReader {
  const PathList& paths;
  std::span<const ReadJob> jobs;
  bool whole;  // the whole-file stage, else first blocks
  progress::Stage* progress;
  FileHashes& hashes;
  // How many of the stage's files longer than their first block have each
  // size: a size few share is most often a file's and its copies'.
  SizeCounts sizes;

  // Up to which size a file is read whole in the visit of its first block.
  std::uint64_t whole_up_to(const ReadJob& job, ReadKind kind) const {
    const bool few = sizes.count(job.size) <= kFewOfASize;
    return kind == ReadKind::Head || (few && kind != ReadKind::Memory) ? kWholeInOneVisit : 0;
  }

  // Reads a claim's files; gives what its reads saw.
  DeviceQueues::Done read(const DeviceQueues::Claim& claim) const {
    DeviceQueues::Done done;
    const Reads reads{done, whole ? progress : nullptr};
    if (whole && claim.sample) {
      // The check needs only the first read, and a whole file would hold
      // it up: the file goes back, to be read whole in its turn.
      if (auto file = platform::InputFile::open(std::string(paths[jobs[claim.jobs[0]].path]))) {
        (void)Reads{done}.read(*file, thread_buffer().first(kFirstBlockSize));
      }
      done.unread = 1;
      return done;
    }
    std::size_t written = 0;
    try {
      std::uint64_t bytes = 0;
      for (const std::size_t j : claim.run()) {
        FileHashes::Result result;
        if (auto file = platform::InputFile::open(std::string(paths[jobs[j].path]))) {
          if (whole) {
            result = hash_whole_file(*file, reads);
          } else if (auto block =
                         hash_first_block(*file, reads, whole_up_to(jobs[j], claim.kind))) {
            result = *block;
          }
        }
        hashes.set(j, std::move(result));
        ++written;
        bytes += whole ? 0 : expected_bytes(jobs[j], Extent::FirstBlock);
        if (claim.kind == ReadKind::Memory && done.waits >= kWaitsLeavingMemory) {
          // Not all in memory after all: the rest goes back, to be read
          // as the device is when its reads wait.
          done.unread = claim.count - written;
          break;
        }
      }
      if (progress != nullptr) {
        progress->add(written, bytes);
      }
    } catch (...) {
      // Only running out of memory gets here: the claim's files that are
      // left get no result, and the other claims go on.
    }
    for (const std::size_t j :
         claim.run().subspan(written).first(claim.count - written - done.unread)) {
      hashes.set(j, std::nullopt);
    }
    return done;
  }
};

}  // namespace

tl::expected<U128, platform::OsError> hash_file_xxh3_128(const std::string& path) {
  auto file = platform::InputFile::open(path);
  if (!file) {
    return tl::unexpected(file.error());
  }
  // The way a file read whole in the visit of its first block is read.
  DeviceQueues::Done done;
  auto read = hash_first_block(*file, Reads{done}, std::numeric_limits<std::uint64_t>::max());
  if (!read) {
    return tl::unexpected(read.error());
  }
  return read->whole ? read->hash : *read->whole_hash;
}

std::vector<std::size_t> first_block_twins(std::span<std::size_t> longer,
                                           std::span<const FileHashes::Result> blocks) {
  auto key = [&](std::size_t i) {
    const FileHash& block = *blocks[i];
    return std::tuple(block.size_at_open, block.hash.hi, block.hash.lo);
  };
  std::sort(longer.begin(), longer.end(),
            [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::vector<std::size_t> twins;
  for (std::size_t k = 0; k < longer.size();) {
    std::size_t end = k + 1;
    while (end < longer.size() && key(longer[end]) == key(longer[k])) {
      ++end;
    }
    if (end - k >= 2) {
      twins.insert(twins.end(), longer.begin() + static_cast<std::ptrdiff_t>(k),
                   longer.begin() + static_cast<std::ptrdiff_t>(end));
    }
    k = end;
  }
  return twins;
}

FileHashes hash_files(const PathList& paths, std::span<const ReadJob> jobs, Extent extent,
                      DeviceKinds& kinds, progress::Stage* progress) {
  begin_stage(progress, jobs, extent);
  if (jobs.empty()) {
    return {};
  }
  FileHashes hashes(jobs.size());
  ClaimReader reader{paths, jobs, extent == Extent::WholeFile, progress, hashes, {}};
  if (!reader.whole) {
    for (const ReadJob& job : jobs) {
      if (job.size > kFirstBlockSize) {
        reader.sizes.add(job.size);
      }
    }
  }
  DeviceQueues queues(
      paths, jobs, reader.whole, kinds, pool::processors(),
      [&](const ReadJob& job) { return platform::data_place(std::string(paths[job.path])); });
  auto work = [&] {
    // A thread's files are opened, read and closed by it alone: from memory,
    // the opens and closes of fifteen threads in one table spent half their
    // time waiting for its lock.
    platform::own_file_table();
    for (auto claim = queues.take(DeviceQueues::Clock::now()); claim;
         claim = queues.take(DeviceQueues::Clock::now())) {
      queues.give_back(*claim, reader.read(*claim));
    }
  };
  pool::run_growing(
      queues.wanted(), [&](std::size_t threads) { return queues.wait_for_more(threads); }, work);
  return hashes;
}

}  // namespace twinsift
