#include "twinsift/src/hashing.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>

#include "common/pool.h"
#include "twinsift/src/device_queues.h"
#include "twinsift/src/read_pace.h"
#include "twinsift/src/size_counts.h"
#include "twinsift/src/xxh3.h"

namespace twinsift {
namespace {

constexpr std::size_t kChunk = 1 << 20;
// Files at least this large are announced for read-ahead.
constexpr std::uint64_t kLargeFile = 1 << 20;
// Files up to this size are read whole in the visit that reads their first
// block when the device serves one read at a time: coming back to them would
// cost a move of the head and half a turn, which is about this much transfer.
constexpr std::uint64_t kWholeInOneVisit = 1 << 20;
// So are files up to that size on any device whose reads wait when at most
// this many listed files have their size. A size so few share is most often
// a file's and its copies', whose first blocks will match: read on, each
// costs one visit instead of two, where a visit is a move of a head, a round
// trip to a share or a request to an SSD. Many files of one size (a format of
// fixed length, or small files, whose sizes meet by chance) are most often
// not copies, and there the first block alone is read. A file read on for
// nothing costs at most kWholeInOneVisit bytes, about what the second visit
// would have. From memory a visit costs only an open, and reading on there
// was measured to cost more than it saved.
constexpr std::uint32_t kFewOfASize = 4;
// Files, or time, after which a reading thread tells its device's pace what
// it saw. A window counts a thread's work when it is told, so what a thread
// holds back at a window's ends is counted in the wrong window: with 32 reads
// in flight, eight files were several milliseconds of a thread's reads, and
// the windows of 20 ms that probes are judged by varied by a tenth at a
// steady limit. A millisecond keeps that to a few hundredths.
constexpr std::uint64_t kTellEvery = 8;
constexpr ReadPace::Clock::duration kTellAfter = std::chrono::milliseconds(1);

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

// The reads of a hashing thread: each one counted in `progress` and in the
// thread's `tally` for its device's pace. Either may be null.
struct Reads {
  progress::Stage* progress = nullptr;
  ReadPace::Tally* tally = nullptr;

  tl::expected<std::size_t, platform::OsError> read(platform::InputFile& file,
                                                    std::span<std::byte> buffer) const {
    if (tally == nullptr) {
      return counted(file.read(buffer));
    }
    const auto started = ReadPace::Clock::now();
    auto n = file.read(buffer);
    if (n) {
      tally->note_read(ReadPace::Clock::now() - started, *n);
    }
    return counted(std::move(n));
  }

 private:
  tl::expected<std::size_t, platform::OsError> counted(
      tl::expected<std::size_t, platform::OsError> n) const {
    if (n && progress != nullptr) {
      progress->add(0, *n);
    }
    return n;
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
                                                const Reads& reads = {}) {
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
  // One byte more than the block tells a file of exactly one block from a
  // longer one.
  const std::span<std::byte> buffer = thread_buffer().first(kFirstBlockSize + 1);
  auto got = fill(file, buffer, reads);
  if (!got) {
    return tl::unexpected(got.error());
  }
  FileHash block{xxh3_128(buffer.data(), std::min(*got, kFirstBlockSize)), file.size(),
                 *got <= kFirstBlockSize, std::nullopt};
  if (!block.whole && file.size() <= whole_up_to) {
    auto whole = hash_rest(file, *got, reads);
    if (!whole) {
      return tl::unexpected(whole.error());
    }
    block.whole_hash = *whole;
  }
  return block;
}

std::optional<FileHash> hash_whole_file(platform::InputFile& file, const Reads& reads) {
  auto hash = hash_rest(file, 0, reads);
  if (!hash) {
    return std::nullopt;
  }
  return FileHash{*hash, file.size(), true, std::nullopt};
}

// The bytes of a job that a read of `extent` is expected to take.
std::uint64_t expected_bytes(const ReadJob& job, Extent extent) {
  return extent == Extent::FirstBlock ? std::min<std::uint64_t>(job.size, kFirstBlockSize)
                                      : job.size;
}

// Whether the reads are of small files, which come cheap in runs.
bool small_files(std::span<const ReadJob> jobs, Extent extent) {
  if (extent == Extent::FirstBlock) {
    return true;
  }
  std::uint64_t bytes = 0;
  for (const ReadJob& job : jobs) {
    bytes += std::min<std::uint64_t>(job.size, kChunk);
  }
  return !jobs.empty() && bytes / jobs.size() < (64u << 10);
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
  // The way a file read whole in the visit of its first block is read.
  auto read = hash_first_block(*file, {}, std::numeric_limits<std::uint64_t>::max());
  if (!read) {
    return tl::unexpected(read.error());
  }
  return read->whole ? read->hash : *read->whole_hash;
}

FileHashes hash_files(const PathList& paths, std::span<const ReadJob> jobs, Extent extent,
                      DevicePaces& paces, progress::Stage* progress) {
  begin_stage(progress, jobs, extent);
  if (jobs.empty()) {
    return {};
  }
  // The queues' sorting room is given back before the results take theirs.
  DeviceQueues queues(paths, jobs, small_files(jobs, extent), paces);
  FileHashes hashes(jobs.size());
  // A first block is counted as the scan's size expects it, by the run: a
  // counter touched per read of 4 kB would cost more than the read.
  const bool whole = extent == Extent::WholeFile;
  SizeCounts sizes;
  if (!whole) {
    for (const ReadJob& job : jobs) {
      if (job.size <= kWholeInOneVisit) {
        sizes.add(job.size);
      }
    }
  }
  // How far a first-block read of job `j` goes on, on a device at `pace`.
  auto whole_up_to = [&](std::size_t j, const ReadPace& pace) -> std::uint64_t {
    const bool few = jobs[j].size <= kWholeInOneVisit && sizes.count(jobs[j].size) <= kFewOfASize;
    return (few && !pace.memory_speed()) || pace.one_at_a_time() ? kWholeInOneVisit : 0;
  };
  auto read_claim = [&](const DeviceQueues::Claim& claim, platform::PathResolver& resolver) {
    ReadPace& pace = queues.pace(claim);
    ReadPace::Tally tally;
    const Reads reads{whole ? progress : nullptr, &tally};
    // The pace hears of a thread's reads every few files, megabytes or a
    // millisecond, and at the end of its claim: often enough to judge by,
    // seldom enough that threads do not meet on its counters.
    auto told = ReadPace::Clock::now();
    auto tell = [&](ReadPace::Clock::time_point now) {
      pace.add(tally);
      tally = {};
      told = now;
      if (pace.tick(now)) {
        queues.changed();
      }
    };
    auto read = [&](std::size_t j) -> FileHashes::Result {
      auto file = resolver.open(paths[jobs[j].path]);
      if (!file) {
        return std::nullopt;
      }
      if (whole) {
        return hash_whole_file(*file, reads);
      }
      if (auto block = hash_first_block(*file, reads, whole_up_to(j, pace))) {
        return *block;
      }
      return std::nullopt;
    };
    std::size_t written = 0;
    try {
      std::uint64_t bytes = 0;
      for (const std::size_t j : claim.run()) {
        hashes.set(j, read(j));
        ++written;
        ++tally.files;
        const auto now = ReadPace::Clock::now();
        if (tally.files >= kTellEvery || tally.bytes >= kChunk || now - told >= kTellAfter) {
          tell(now);
        }
        bytes += whole ? 0 : expected_bytes(jobs[j], extent);
      }
      tell(ReadPace::Clock::now());
      if (progress != nullptr) {
        progress->add(claim.count, bytes);
      }
    } catch (...) {
      // Only running out of memory gets here: the claim's files that are
      // left get no result, and the other claims go on.
    }
    for (const std::size_t j : claim.run().subspan(written)) {
      hashes.set(j, std::nullopt);
    }
  };
  auto work = [&] {
    platform::PathResolver resolver;
    for (auto claim = queues.take(); claim; claim = queues.take(&*claim)) {
      read_claim(*claim, resolver);
    }
  };
  pool::run_growing(
      queues.wanted(), [&](std::size_t threads) { return queues.wait_for_more(threads); }, work);
  return hashes;
}

}  // namespace twinsift
