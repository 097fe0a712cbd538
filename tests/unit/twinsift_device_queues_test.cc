#include "twinsift/src/device_queues.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/files.h"
#include "tests/support/test_support.h"

namespace twinsift {
namespace {

using namespace std::chrono_literals;

// Tells `pace` of `reads` reads of a file each that took `each`.
void tell(ReadPace& pace, int reads, ReadPace::Clock::duration each) {
  ReadPace::Tally tally;
  for (int i = 0; i < reads; ++i) {
    tally.note_read(each, 4096);
    ++tally.files;
  }
  pace.add(tally);
}

std::vector<std::size_t> run_of(const std::optional<DeviceQueues::Claim>& claim) {
  return claim ? std::vector<std::size_t>(claim->run().begin(), claim->run().end())
               : std::vector<std::size_t>{};
}

std::vector<std::size_t> counting(std::size_t from, std::size_t to) {
  std::vector<std::size_t> v(to - from);
  std::iota(v.begin(), v.end(), from);
  return v;
}

// Forty small files listed in the reverse of the order their data lies in.
struct ReversedFiles {
  PathList paths;
  std::vector<ReadJob> jobs;
};
ReversedFiles reversed_small_files() {
  std::string text;
  std::vector<ReadJob> jobs;
  for (PathIndex p = 0; p < 40; ++p) {
    text += "missing/" + std::to_string(p) + "\n";
    jobs.push_back({.path = p, .device = DeviceNumber{7}, .size = 100, .file_number = 1000u - p});
  }
  return {PathList(std::move(text)), std::move(jobs)};
}

// Until the reads tell anything, and while they wait for the device, small
// files go in the order they lie, one at a time; while they come from memory,
// in list order, in long runs. Each job goes out once however often that
// changes.
TEST(DeviceQueues, OrderFollowsThePaceAndEveryJobGoesOutOnce) {
  const ReversedFiles files = reversed_small_files();
  DevicePaces paces(32, 1);
  DeviceQueues queues(files.paths, files.jobs, /*small_files=*/true, paces);
  constexpr std::size_t kRun = 1;
  auto placed = [](std::size_t from, std::size_t to) {
    std::vector<std::size_t> v = counting(from, to);
    std::reverse(v.begin(), v.end());
    return v;
  };

  auto claim = queues.take();
  ASSERT_TRUE(claim);
  EXPECT_EQ(run_of(claim), placed(40 - kRun, 40));
  ReadPace& pace = queues.pace(*claim);

  // The reads wait: on in the order the files lie.
  const auto start = ReadPace::Clock::now();
  tell(pace, 16, 5ms);
  pace.tick(start);
  ASSERT_FALSE(pace.memory_speed());
  claim = queues.take(&*claim);
  EXPECT_EQ(run_of(claim), placed(40 - 2 * kRun, 40 - kRun));

  // Then they come from memory: the rest in list order, in one run.
  pace.tick(start + 2ms);
  tell(pace, 64, 1us);
  pace.tick(start + 100ms);
  ASSERT_TRUE(pace.memory_speed());
  claim = queues.take(&*claim);
  EXPECT_EQ(run_of(claim), counting(0, 40 - 2 * kRun));
  EXPECT_FALSE(queues.take(&*claim));
}

// While the reads tell nothing, they go one at a time in the order of the
// file numbers, list order among equals, however far apart the numbers lie:
// a file system may set the top bits (a reuse count above the number) or
// number from 0.
TEST(DeviceQueues, ReadsFollowTheFileNumbersWithListOrderAmongEquals) {
  std::string text;
  std::vector<ReadJob> jobs;
  for (PathIndex p = 0; p < 300; ++p) {
    text += "missing/" + std::to_string(p) + "\n";
    std::uint64_t number = (p + 1) * 0x9E3779B97F4A7C15u;
    if (p % 5 == 0) {
      number = 0x0001000000000007u;  // shared by many
    } else if (p % 7 == 0) {
      number = p % 2 == 0 ? 0 : ~std::uint64_t{0};
    } else if (p % 3 == 0) {
      number &= 0xFFFFu;  // close together, low bits only
    }
    jobs.push_back({.path = p, .device = DeviceNumber{0}, .size = 100, .file_number = number});
  }
  const PathList paths(std::move(text));
  DevicePaces paces(32, 1);
  DeviceQueues queues(paths, jobs, /*small_files=*/true, paces);
  std::vector<std::size_t> expected = counting(0, jobs.size());
  std::stable_sort(expected.begin(), expected.end(), [&](std::size_t a, std::size_t b) {
    return jobs[a].file_number < jobs[b].file_number;
  });
  std::vector<std::size_t> order;
  for (auto claim = queues.take(); claim; claim = queues.take(&*claim)) {
    ASSERT_EQ(claim->count, 1u);
    order.push_back(claim->jobs[0]);
  }
  EXPECT_EQ(order, expected);
}

// No more reads go to a device at once than its pace allows, and no more
// threads are wanted: one until the reads tell anything, then one per
// processor for reads from memory.
TEST(DeviceQueues, AtMostThePacesLimitInFlight) {
  const PathList paths("a\nb\nc\nd\n");
  std::vector<ReadJob> jobs;
  for (PathIndex p = 0; p < 4; ++p) {
    jobs.push_back({.path = p, .device = DeviceNumber{1}, .size = 1 << 20, .file_number = p});
  }
  DevicePaces paces(32, 2);
  DeviceQueues queues(paths, jobs, /*small_files=*/false, paces);
  EXPECT_EQ(queues.wanted(), 1u);
  auto first = queues.take();
  ASSERT_TRUE(first);
  ReadPace& pace = queues.pace(*first);
  // A second thread would wait here; reads from memory let it in.
  auto second = std::async(std::launch::async, [&] { return queues.take(); });
  EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);
  tell(pace, 16, 1us);
  if (pace.tick(ReadPace::Clock::now())) {
    queues.changed();
  }
  EXPECT_EQ(queues.wait_for_more(1), 2u);
  ASSERT_EQ(second.wait_for(10s), std::future_status::ready);
  const auto claim = second.get();
  ASSERT_TRUE(claim);
  EXPECT_EQ(first->count + claim->count, 2u);
  // Both in flight: the two left go out as each finishes.
  EXPECT_TRUE(queues.take(&*first));
  EXPECT_TRUE(queues.take(&*claim));
  EXPECT_EQ(queues.wait_for_more(2), 0u);
}

// However many reads a device gets at once, each thread takes one file at a
// time while they wait for it, so that the reads in flight are the next ones
// in the order the files lie: runs per thread would pull a head between as
// many places as there are threads.
TEST(DeviceQueues, ReadsInFlightAreTheNextInPlaceAtAnyLimit) {
  const ReversedFiles files = reversed_small_files();
  DevicePaces paces(32, 1, [](const std::string&) { return platform::StorageKind::SolidState; });
  DeviceQueues queues(files.paths, files.jobs, /*small_files=*/true, paces);
  std::vector<DeviceQueues::Claim> out;
  out.push_back(*queues.take());
  ReadPace& pace = queues.pace(out.front());
  tell(pace, 16, 5ms);
  pace.tick(ReadPace::Clock::now());
  ASSERT_EQ(pace.limit(), 8u);
  while (out.size() < pace.limit()) {
    out.push_back(*queues.take());
  }
  std::vector<std::size_t> in_flight;
  for (const DeviceQueues::Claim& claim : out) {
    in_flight.insert(in_flight.end(), claim.run().begin(), claim.run().end());
  }
  EXPECT_EQ(in_flight, (std::vector<std::size_t>{39, 38, 37, 36, 35, 34, 33, 32}));
  EXPECT_EQ(run_of(queues.take(&out.front())), std::vector<std::size_t>{31});
}

// Where the metadata told no file numbers (Windows), a disk labelled as
// having a head has them asked for, and the first reads go in that order;
// any other device keeps list order rather than pay an open per file.
TEST(DeviceQueues, UntoldNumbersAreAskedForOnADiskWithAHead) {
  using platform::StorageKind;
  test_support::TempDir dir;
  constexpr PathIndex kFiles = 4;
  std::string text;
  std::vector<ReadJob> jobs;
  std::vector<std::pair<std::uint64_t, std::size_t>> numbers;
  for (PathIndex p = 0; p < kFiles; ++p) {
    // Made in order, listed the other way round.
    test_support::write_bytes(dir.file(std::to_string(p)), "x");
  }
  for (PathIndex p = 0; p < kFiles; ++p) {
    const std::string path = dir.file(std::to_string(kFiles - 1 - p));
    text += path + "\n";
    jobs.push_back({.path = p, .device = DeviceNumber{0}, .size = 1, .file_number = 0});
    numbers.emplace_back(platform::file_number(path), p);
  }
  std::sort(numbers.begin(), numbers.end());
  std::vector<std::size_t> by_number;
  for (const auto& n : numbers) {
    by_number.push_back(n.second);
  }
  if (by_number == counting(0, kFiles)) {
    GTEST_SKIP() << "this file system numbers files against the order they were made";
  }
  const PathList paths(std::move(text));

  struct Case {
    StorageKind label;
    bool asked;
  };
  for (const Case c : {Case{StorageKind::Rotational, true}, Case{StorageKind::Unknown, false},
                       Case{StorageKind::SolidState, false}, Case{StorageKind::Network, false}}) {
    SCOPED_TRACE(static_cast<int>(c.label));
    static StorageKind label;
    label = c.label;
    DevicePaces paces(32, 1, [](const std::string&) { return label; });
    DeviceQueues queues(paths, jobs, /*small_files=*/false, paces);
    std::vector<std::size_t> order;
    std::optional<DeviceQueues::Claim> claim;
    while ((claim = queues.take(claim ? &*claim : nullptr))) {
      const auto run = run_of(claim);
      order.insert(order.end(), run.begin(), run.end());
    }
    EXPECT_EQ(order, c.asked ? by_number : counting(0, kFiles));
  }
}

}  // namespace
}  // namespace twinsift
