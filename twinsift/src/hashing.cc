#include "twinsift/src/hashing.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <tuple>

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
// The first read of a file read on. Asked for its block alone, the system
// fetches the rest in requests of its own: on the bench's mixed set, where
// most files are read on, 12,100 requests against a whole-file reader's
// 9,650. Asked for more, it starts with a larger request (16 KiB asked,
// 64 KiB fetched) and makes fewer. Through this machine's virtual disk the
// size trades one of its states for the other. Where requests cost (the
// 32-deep read floor 0.22-0.28 s), asking for 16, 32 or 64 KiB was 6-9%
// faster than the block alone (0.93-0.97 times the floor against
// 1.01-1.09). Where the bytes in flight cost (the floor 0.37-0.48 s), each
// larger first request was slower than the one before: from the block
// alone, 8 KiB, 16, 32 and 64 KiB, 334, 346, 362, 381 and 400 ms (the floor
// 426). Through the device model's disk and share, asking for 64 KiB saved
// requests and nothing else, where one read of the whole file had misled
// the first probe of the pace.
constexpr std::uint64_t kFirstReadOn = 16 << 10;
static_assert(kFirstReadOn < kChunk);
// A thread that reads a file whole keeps the system's read-ahead in flight,
// several MiB at once, and so gets several times the share of the device
// that one read among those in flight has. Twins are read whole early while
// their bytes are at most this many times the work left in the device's
// first blocks, divided among the reads in flight. Through this machine's virtual
// disk, a bound of one (a stream no faster than its share) left 40% of the
// mixed set's bytes of twins to the second stage and kept 60% of the gain;
// four leaves 4%, a few sizes at the end of the stage, and keeps 90%.
constexpr std::uint64_t kStreamShare = 4;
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
  // A file read on is asked for up to kFirstReadOn bytes at once, a file
  // that is not for its block; one byte more than that tells a file that
  // ends there from a longer one.
  const bool read_on = file.size() <= whole_up_to;
  const std::size_t first =
      read_on ? std::clamp<std::uint64_t>(file.size(), kFirstBlockSize, kFirstReadOn)
              : kFirstBlockSize;
  const std::span<std::byte> buffer = thread_buffer().first(first + 1);
  auto got = fill(file, buffer, reads);
  if (!got) {
    return tl::unexpected(got.error());
  }
  FileHash block{xxh3_128(buffer.data(), std::min(*got, kFirstBlockSize)), file.size(),
                 *got <= kFirstBlockSize, std::nullopt};
  if (block.whole || !read_on) {
    return block;
  }
  if (*got < buffer.size()) {
    // It ended within the first read.
    block.whole_hash = xxh3_128(buffer.data(), *got);
    return block;
  }
  auto whole = hash_rest(file, *got, reads);
  if (!whole) {
    return tl::unexpected(whole.error());
  }
  block.whole_hash = *whole;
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
  // The first-block stage's files longer than their block, by size: how
  // many share each one's size, and, so that the files of a size that have
  // a twin are read whole once all of its first blocks are in (read_twins),
  // which.
  SizeGroups to_come;
  if (!whole) {
    to_come = SizeGroups(jobs.size(), [&](std::size_t j) {
      return jobs[j].size > kFirstBlockSize ? jobs[j].size : kNotAFile;
    });
  }
  // How far a first-block read of job `j` goes on, on a device at `pace`. A
  // file in no group was whole in its first block when the scan saw it.
  auto whole_up_to = [&](std::size_t j, const ReadPace& pace) -> std::uint64_t {
    const std::size_t of_its_size = to_come.count(j);
    const bool few =
        jobs[j].size <= kWholeInOneVisit && of_its_size != 0 && of_its_size <= kFewOfASize;
    return (few && !pace.memory_speed()) || pace.one_at_a_time() ? kWholeInOneVisit : 0;
  };
  // Reads whole, at once, the files of `group` (one size, every first block
  // in) that a first block matches, as the second stage would, while the
  // other first blocks are read: an SSD or a share then has requests and
  // bytes to serve together, as it has for a reader that takes every file
  // whole, rather than first the one and then the other. Not on a disk best
  // served one read at a time, whose head would leave the order the data
  // lies in, nor from memory, where nothing waits; and only while the
  // device's first blocks left keep the other reads busy for about as long
  // as this thread reads, so that the stage does not end with one thread
  // reading what the second stage would read on many. What is not read
  // here the second stage reads.
  auto read_twins = [&](std::span<const std::uint32_t> group, const DeviceQueues::Claim& claim,
                        const ReadPace& pace, const Reads& reads, ReadPace::Tally& tally) {
    if (pace.memory_speed() || pace.limit() <= 1) {
      return;
    }
    std::vector<std::size_t> longer;
    for (const std::size_t j : group) {
      if (hashes[j] && !hashes[j]->whole && !hashes[j]->whole_hash) {
        longer.push_back(j);
      }
    }
    const std::vector<std::size_t> twins = first_block_twins(longer, hashes);
    std::uint64_t bytes = 0;
    for (const std::size_t j : twins) {
      bytes += jobs[j].size;
    }
    // Most sizes have no twins: the queues' lock is taken only for those that do.
    if (twins.empty() ||
        bytes > kStreamShare * queues.left(claim) * ReadPace::kFileWork / pace.limit()) {
      return;
    }
    for (const std::size_t j : twins) {
      if (auto file = platform::InputFile::open(std::string(paths[jobs[j].path]))) {
        if (auto hash = hash_rest(*file, 0, reads)) {
          hashes[j]->whole_hash = *hash;
        }
      }
      ++tally.files;
    }
  };
  auto read_claim = [&](const DeviceQueues::Claim& claim) {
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
      auto file = platform::InputFile::open(std::string(paths[jobs[j].path]));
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
        if (const auto group = to_come.done(j); !group.empty()) {
          read_twins(group, claim, pace, reads, tally);
        }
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
    // A thread's files are opened, read and closed by it alone. From memory,
    // the opens and closes of fifteen threads in one table spent half their
    // time waiting for its lock: on the bench's many-small set twinsift took
    // 280 ms without a table per thread and 180 with.
    platform::own_file_table();
    for (auto claim = queues.take(); claim; claim = queues.take(&*claim)) {
      read_claim(*claim);
    }
  };
  pool::run_growing(
      queues.wanted(), [&](std::size_t threads) { return queues.wait_for_more(threads); }, work);
  return hashes;
}

}  // namespace twinsift
