#include "twinsift/src/selection.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

// A candidate of the scan's `size`, seen at the same time as every other.
SizeCandidate candidate(PathIndex path, std::uint64_t size) {
  return {.path = path, .size = size, .mtime_ms = 1};
}

FileHash longer(std::uint64_t size_at_open, std::uint64_t block) {
  return FileHash{U128{0, block}, size_at_open, false, std::nullopt};
}

// A longer file whose first-block read went on to its end.
FileHash read_on(std::uint64_t size_at_open, std::uint64_t block, std::uint64_t whole) {
  return FileHash{U128{0, block}, size_at_open, false, U128{1, whole}};
}

// Which files must be read whole is decided by the size each had when its
// first block was read and that block, never by the size of the scan.
TEST(SelectByFirstBlock, KeysOnTheSizeAtOpenAndTheFirstBlock) {
  const std::vector<SizeCandidate> candidates = {
      candidate(0, 5000), candidate(1, 5000), candidate(2, 6000), candidate(3, 6000),
      candidate(4, 9000), candidate(5, 9000), candidate(6, 7),    candidate(7, 7),
  };
  const std::vector<std::optional<FileHash>> blocks = {
      longer(5000, 0xa),
      longer(5000, 0xb),
      longer(5000, 0xa),  // rewritten as a copy of 0 since the scan
      longer(6000, 0xd),
      longer(9000, 0xe),
      longer(9001, 0xe),  // same block, grown since the scan
      FileHash{U128{0, 0x77}, 7, true, std::nullopt},
      std::nullopt,  // could not be read
  };
  const Selection selection = select_by_first_block(candidates, blocks);
  EXPECT_EQ(selection.to_read, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(selection.pairs, (std::vector<HashedPair>{{6, U128{0, 0x77}}}));
}

// A file read whole with its first block needs no second read, but a file
// that shares its size and block and was not read on still does: the two
// can only be told apart, or grouped, by their whole hashes.
TEST(SelectByFirstBlock, AFileReadOnToItsEndHasItsPairAtOnce) {
  const std::vector<SizeCandidate> candidates = {
      candidate(0, 5000), candidate(1, 5000), candidate(2, 5000),
      candidate(3, 6000), candidate(4, 6000),
  };
  const std::vector<std::optional<FileHash>> blocks = {
      read_on(5000, 0xa, 0x1), longer(5000, 0xa),
      read_on(5000, 0xa, 0x1), read_on(6000, 0xb, 0x2),  // no other file of its size has its block
      longer(6000, 0xc),
  };
  const Selection selection = select_by_first_block(candidates, blocks);
  EXPECT_EQ(selection.to_read, (std::vector<std::size_t>{1}));
  EXPECT_EQ(selection.pairs, (std::vector<HashedPair>{{0, U128{1, 0x1}}, {2, U128{1, 0x1}}}));
}

TEST(ReadJobs, ThePathsScanSizesAndPlacesOfThePositionsGiven) {
  const std::vector<SizeCandidate> candidates = {
      {.path = 3, .device = DeviceNumber{7}, .size = 10, .mtime_ms = 1, .file_number = 70},
      {.path = 5, .device = DeviceNumber{7}, .size = 20, .mtime_ms = 2, .file_number = 50},
      {.path = 9, .device = DeviceNumber{8}, .size = 30, .mtime_ms = 3, .file_number = 10}};
  const std::vector<std::size_t> positions = {2, 0};
  const std::vector<ReadJob> jobs = read_jobs(candidates, positions);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].path, 9u);
  EXPECT_EQ(jobs[0].size, 30u);
  EXPECT_EQ(jobs[0].device, DeviceNumber{8});
  EXPECT_EQ(jobs[0].file_number, 10u);
  EXPECT_EQ(jobs[1].path, 3u);
  EXPECT_EQ(jobs[1].size, 10u);
}

}  // namespace
}  // namespace twinsift
