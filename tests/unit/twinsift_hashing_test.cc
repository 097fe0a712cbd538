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
  DevicePaces paces;
  const auto firsts = hash_files(paths, jobs, Extent::FirstBlock, paces);
  const auto wholes = hash_files(paths, jobs, Extent::WholeFile, paces);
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
}

platform::StorageKind solid_state(const std::string&) {
  return platform::StorageKind::SolidState;
}

// Tells the pace of the device that holds `path` that its reads waited, as
// though they had: the files of a test are in memory. Its label rules out a
// head, so it takes several reads at once.
void tell_reads_waited(DevicePaces& paces, const std::string& path) {
  ReadPace& pace = paces.of(DeviceNumber{}, path, /*small_files=*/false);
  ReadPace::Tally waited;
  for (int i = 0; i < 16; ++i) {
    waited.note_read(std::chrono::milliseconds(10), 64 << 10);
  }
  pace.add(waited);
  pace.tick(ReadPace::Clock::now());
  ASSERT_FALSE(pace.memory_speed());
  ASSERT_GT(pace.limit(), 1u);
}

// On a device whose reads wait, a first-block read goes on to the end of a
// file of up to 1 MiB whose size at most four listed files have, most often
// copies whose first blocks will match; not through one whose size more
// files have, nor a longer one. The files are in memory, so the device's
// pace is told first that its reads waited; its label rules out a head, so
// it does not serve one read at a time, which reads on through every small
// file.
TEST(HashFiles, ReadsOnThroughSmallFilesWhoseSizeFewShare) {
  struct Case {
    const char* name;
    std::size_t size;
    std::size_t files;
    bool read_on;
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
      // No two alike in their first block, which would have them read whole
      // as twins of each other, whatever their size.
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
  DevicePaces paces(32, 2, solid_state);
  tell_reads_waited(paces, names.front());
  const auto firsts = hash_files(paths, jobs, Extent::FirstBlock, paces);
  ASSERT_EQ(firsts.size(), jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const char* name = case_of[i]->name;
    ASSERT_TRUE(firsts[i]) << name;
    EXPECT_FALSE(firsts[i]->whole) << name;
    EXPECT_EQ(u128_to_hex(firsts[i]->hash), one_shot_hex(contents[i].substr(0, kFirstBlockSize)))
        << name;
    ASSERT_EQ(firsts[i]->whole_hash.has_value(), case_of[i]->read_on) << name;
    if (firsts[i]->whole_hash) {
      EXPECT_EQ(u128_to_hex(*firsts[i]->whole_hash), one_shot_hex(contents[i])) << name;
    }
  }
}

// On a device that takes several reads at once, the files of a size whose
// first blocks match are read whole in the first-block stage once every
// first block of their size is in, while other first blocks are still to
// be read; files whose first block no other of their size has are not. Too
// long to be read on in the visit of their first block, they are listed
// first, before many files of one small size, which keep the stage going.
// With two reads in flight, most of those are still to be read when the last
// long one is in, unless the thread reading it was held up meanwhile (a
// loaded machine) and the other read them all: the twins then go to the
// second stage, as at the end of any stage. So the stage is run until once
// it has read them early; every run must be right.
TEST(HashFiles, ReadsTwinsWholeOnceAllFirstBlocksOfTheirSizeAreIn) {
  constexpr std::size_t kLong = (1 << 20) + 100;
  const std::string twin = test_support::pseudo_random_bytes(kLong);
  std::string near = twin;
  near.back() ^= 1;
  std::string other = test_support::pseudo_random_bytes(kLong + 1);
  std::string apart = other;
  apart.front() ^= 1;
  struct File {
    std::string bytes;
    bool twin;
  };
  std::vector<File> files = {
      {twin, true},   {twin, true},    // a file and its copy
      {near, true},                    // the same first block, the last byte changed
      {other, false}, {apart, false},  // one size, first blocks apart
  };
  for (int k = 0; k < 64; ++k) {
    files.push_back({test_support::pseudo_random_bytes(5000), false});
    files.back().bytes[0] = static_cast<char>(k);
  }
  test_support::TempDir dir;
  std::vector<std::string> names;
  for (const File& f : files) {
    names.push_back(dir.file(std::to_string(names.size())));
    test_support::write_bytes(names.back(), f.bytes);
  }
  const PathList paths = list_of(names);
  std::vector<ReadJob> jobs;
  for (PathIndex i = 0; i < paths.size(); ++i) {
    jobs.push_back({.path = i, .size = files[i].bytes.size()});
  }
  bool early = false;
  for (int run = 0; run < 20 && !early; ++run) {
    DevicePaces paces(2, 2, solid_state);
    tell_reads_waited(paces, names.front());
    const auto firsts = hash_files(paths, jobs, Extent::FirstBlock, paces);
    ASSERT_EQ(firsts.size(), jobs.size());
    early = true;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
      ASSERT_TRUE(firsts[i]) << i;
      if (const auto& whole = firsts[i]->whole_hash) {
        ASSERT_TRUE(files[i].twin) << i;
        EXPECT_EQ(u128_to_hex(*whole), one_shot_hex(files[i].bytes)) << i;
      } else {
        early = early && !files[i].twin;
      }
    }
  }
  EXPECT_TRUE(early);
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
