#include "twinsift/src/size_counts.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

std::vector<std::uint32_t> as_vector(std::span<const std::uint32_t> files) {
  return {files.begin(), files.end()};
}

// Each size's files come back once, in file order, to whoever tells of the
// last of them, in whatever order they are told of; a file in no group
// brings nothing. How many have each file's size holds throughout.
TEST(SizeGroups, GivesASizesFilesAtTheLastOfThem) {
  const std::vector<std::uint64_t> sizes = {7, 9, 7, kNotAFile, 9, 7, 3};
  const std::vector<std::size_t> counts = {3, 2, 3, 0, 2, 3, 1};
  SizeGroups groups(sizes.size(), [&](std::size_t j) { return sizes[j]; });
  auto expect_counts = [&] {
    for (std::size_t j = 0; j < sizes.size(); ++j) {
      EXPECT_EQ(groups.count(j), counts[j]) << j;
    }
  };
  expect_counts();
  struct Step {
    std::size_t file;
    std::vector<std::uint32_t> group;
  };
  const Step steps[] = {
      {5, {}}, {0, {}}, {1, {}}, {6, {6}}, {3, {}}, {4, {1, 4}}, {2, {0, 2, 5}},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(as_vector(groups.done(step.file)), step.group) << step.file;
  }
  expect_counts();
}

TEST(SizeGroups, NoFileInAGroup) {
  SizeGroups none(3, [](std::size_t) { return kNotAFile; });
  EXPECT_TRUE(none.done(1).empty());
  SizeGroups empty;
  EXPECT_TRUE(empty.done(0).empty());
}

// Told of by many threads at once, every size still comes back exactly once.
TEST(SizeGroups, EachSizeOnceAcrossThreads) {
  constexpr std::size_t kFiles = 20000;
  constexpr std::size_t kSizes = 300;
  constexpr std::size_t kThreads = 8;
  SizeGroups groups(kFiles, [](std::size_t j) { return std::uint64_t{j % kSizes}; });
  std::vector<std::vector<std::uint32_t>> seen(kThreads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t j = t; j < kFiles; j += kThreads) {
        for (const std::uint32_t file : groups.done(j)) {
          seen[t].push_back(file);
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  std::vector<int> times(kFiles, 0);
  for (const auto& files : seen) {
    for (const std::uint32_t file : files) {
      ++times[file];
    }
  }
  EXPECT_EQ(std::count(times.begin(), times.end(), 1), static_cast<std::ptrdiff_t>(kFiles));
}

}  // namespace
}  // namespace twinsift
