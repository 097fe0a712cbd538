#include "twinsift/src/hashing.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "tests/support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace twinsift {
namespace {

std::string one_shot_hex(const std::string& bytes) {
  const XXH128_hash_t d = XXH3_128bits(bytes.data(), bytes.size());
  return u128_to_hex(U128{d.high64, d.low64});
}

PathList list_of(const std::vector<std::string>& paths) {
  return PathList(test_support::lines(paths));
}

TEST(HashFile, MatchesKnownAndOneShotDigests) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.file("empty"), "");
  auto empty = hash_file_xxh3_128(dir.file("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(u128_to_hex(*empty), "99aa06d3014798d86001c324468d497f");

  // Sizes around the first block, after which the rest is read on; around
  // the 16 KiB asked for in the first read, so a file ends within it, at its
  // end or just after; and around the 1 MiB read size, so the last chunk is
  // full, short or one byte.
  for (std::size_t size :
       {std::size_t{1}, kFirstBlockSize, kFirstBlockSize + 1, kFirstBlockSize + 2,
        std::size_t{10000}, (std::size_t{16} << 10) - 1, std::size_t{16} << 10,
        (std::size_t{16} << 10) + 1, (std::size_t{16} << 10) + 2, (std::size_t{1} << 20) - 1,
        std::size_t{1} << 20, (std::size_t{1} << 20) + 1, (std::size_t{5} << 19) + 123}) {
    const std::string bytes = test_support::pseudo_random_bytes(size);
    test_support::write_bytes(dir.file("data"), bytes);
    auto hash = hash_file_xxh3_128(dir.file("data"));
    ASSERT_TRUE(hash) << size;
    EXPECT_EQ(u128_to_hex(*hash), one_shot_hex(bytes)) << size;
  }
}

TEST(HashFile, ReportsOpenFailure) {
  test_support::TempDir dir;
  auto hash = hash_file_xxh3_128(dir.file("missing"));
  ASSERT_FALSE(hash);
  EXPECT_FALSE(hash.error().text.empty());
}

// Each extent of a file as one read gives it: a first block tells whether
// the file ended within it, and every result carries the size at open.
TEST(HashFiles, FirstBlocksAndWholeFiles) {
  test_support::TempDir dir;
  const std::size_t block = kFirstBlockSize;
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (const std::size_t size :
       {std::size_t{0}, std::size_t{1}, block - 1, block, block + 1, (std::size_t{1} << 20) + 3}) {
    names.push_back(dir.file(std::to_string(size) + ".bin"));
    contents.push_back(test_support::pseudo_random_bytes(size));
    test_support::write_bytes(names.back(), contents.back());
  }
  names.push_back(dir.file("missing"));
  const PathList paths = list_of(names);
  std::vector<ReadJob> jobs;
  for (PathIndex i = 0; i < paths.size(); ++i) {
    // A wrong guess of the size changes nothing but how the work is shown.
    jobs.push_back({.path = i, .size = 7});
  }
  DeviceKinds kinds;
  const auto firsts = hash_files(paths, jobs, Extent::FirstBlock, kinds);
  const auto wholes = hash_files(paths, jobs, Extent::WholeFile, kinds);
  ASSERT_EQ(firsts.size(), jobs.size());
  ASSERT_EQ(wholes.size(), jobs.size());
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::string& bytes = contents[i];
    ASSERT_TRUE(firsts[i] && wholes[i]) << bytes.size();
    EXPECT_EQ(u128_to_hex(firsts[i]->hash), one_shot_hex(bytes.substr(0, block))) << bytes.size();
    EXPECT_EQ(firsts[i]->whole, bytes.size() <= block) << bytes.size();
    EXPECT_EQ(firsts[i]->size_at_open, bytes.size());
    EXPECT_EQ(u128_to_hex(wholes[i]->hash), one_shot_hex(bytes)) << bytes.size();
    EXPECT_TRUE(wholes[i]->whole);
    EXPECT_EQ(wholes[i]->size_at_open, bytes.size());
  }
  EXPECT_FALSE(firsts.back());
  EXPECT_FALSE(wholes.back());
  // As a run's first stage, whose check looks at first reads only and hands
  // the files back to be read whole.
  DeviceKinds unchecked;
  const auto first_stage = hash_files(paths, jobs, Extent::WholeFile, unchecked);
  ASSERT_EQ(first_stage.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    ASSERT_EQ(first_stage[i].has_value(), wholes[i].has_value()) << i;
    if (wholes[i]) {
      EXPECT_EQ(first_stage[i]->hash, wholes[i]->hash) << i;
    }
  }
}

// A first-block read goes on to the end of a file of up to 1 MiB: on a disk
// with a head always, as coming back would cost a move; on another device
// that waits when at most four listed files have its size, most often copies
// whose first blocks will match; from memory never. The kind of the device
// is set as its check would have found it.
TEST(HashFiles, ReadsOnThroughSmallFilesAsTheDeviceAsks) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t files;
    bool few;  // read on where few of a size are
  };
  const Case cases[] = {
      {"a pair", 64 << 10, 2, true},
      {"four of a size", 8 << 10, 4, true},
      {"five of a size", 16 << 10, 5, false},
      {"a pair of 1 MiB", 1 << 20, 2, true},
      {"a pair over 1 MiB", (1 << 20) + 1, 2, false},
  };
  test_support::TempDir dir;
  std::vector<std::string> names;
  std::vector<std::string> contents;
  std::vector<const Case*> case_of;
  for (const Case& c : cases) {
    for (std::size_t k = 0; k < c.files; ++k) {
      names.push_back(dir.file(std::string(c.name) + std::to_string(k)));
      contents.push_back(test_support::pseudo_random_bytes(c.size));
      contents.back()[0] = static_cast<char>(k);
      test_support::write_bytes(names.back(), contents.back());
      case_of.push_back(&c);
    }
  }
  const PathList paths = list_of(names);
  std::vector<ReadJob> jobs;
  for (PathIndex i = 0; i < paths.size(); ++i) {
    jobs.push_back({.path = i, .size = contents[i].size()});
  }
  for (const ReadKind kind : {ReadKind::Solid, ReadKind::Share, ReadKind::Head, ReadKind::Memory}) {
    SCOPED_TRACE(static_cast<int>(kind));
    DeviceKinds kinds;
    kinds.of(DeviceNumber{}, names.front()) = {{kind, kind}, true};
    const auto firsts = hash_files(paths, jobs, Extent::FirstBlock, kinds);
    ASSERT_EQ(firsts.size(), jobs.size());
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      const Case& c = *case_of[i];
      ASSERT_TRUE(firsts[i]) << c.name;
      EXPECT_FALSE(firsts[i]->whole) << c.name;
      EXPECT_EQ(u128_to_hex(firsts[i]->hash), one_shot_hex(contents[i].substr(0, kFirstBlockSize)))
          << c.name;
      const bool small = c.size <= (1 << 20);
      const bool read_on = kind == ReadKind::Head ? small : kind != ReadKind::Memory && c.few;
      ASSERT_EQ(firsts[i]->whole_hash.has_value(), read_on) << c.name;
      if (firsts[i]->whole_hash) {
        EXPECT_EQ(u128_to_hex(*firsts[i]->whole_hash), one_shot_hex(contents[i])) << c.name;
      }
    }
  }
}

#ifndef _WIN32
// A listed file replaced by a FIFO after the size scan: hashing must give up
// on it at once instead of waiting for a writer that never comes.
TEST(HashFile, AFifoIsRefusedWithoutWaiting) {
  test_support::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto done = std::make_shared<std::promise<bool>>();
  auto failed = done->get_future();
  std::thread([done, fifo] { done->set_value(!hash_file_xxh3_128(fifo)); }).detach();
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(failed.get());
}
#endif

}  // namespace
}  // namespace twinsift
