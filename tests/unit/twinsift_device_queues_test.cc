#include "twinsift/src/device_queues.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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

// Small files listed in the reverse of the order their data lies in. Until
// the reads tell anything, and while they come from memory, they go in list
// order; while they wait for the device, in the order they lie, in shorter
// runs. Each job goes out once however often that changes.
TEST(DeviceQueues, OrderFollowsThePaceAndEveryJobGoesOutOnce) {
  std::string text;
  std::vector<ReadJob> jobs;
  for (PathIndex p = 0; p < 40; ++p) {
    text += "missing/" + std::to_string(p) + "\n";
    jobs.push_back({p, 100, 7, 1000u - p});
  }
  const PathList paths(std::move(text));
  DevicePaces paces(32, 1);
  DeviceQueues queues(paths, jobs, /*small_files=*/true, paces);

  auto claim = queues.take();
  ASSERT_TRUE(claim);
  EXPECT_EQ(run_of(claim), counting(0, DeviceQueues::kDeviceRun));
  ReadPace& pace = queues.pace(*claim);

  // The reads wait: the files that lie first, the last listed.
  const auto start = ReadPace::Clock::now();
  tell(pace, 16, 5ms);
  pace.tick(start);
  ASSERT_FALSE(pace.memory_speed());
  claim = queues.take(&*claim);
  std::vector<std::size_t> placed = counting(40 - DeviceQueues::kDeviceRun, 40);
  std::reverse(placed.begin(), placed.end());
  EXPECT_EQ(run_of(claim), placed);

  // Then they come from memory: the rest in list order, in one run.
  pace.tick(start + 2ms);
  tell(pace, 64, 1us);
  pace.tick(start + 100ms);
  ASSERT_TRUE(pace.memory_speed());
  claim = queues.take(&*claim);
  EXPECT_EQ(run_of(claim), counting(DeviceQueues::kDeviceRun, 40 - DeviceQueues::kDeviceRun));
  EXPECT_FALSE(queues.take(&*claim));
}

// A thread waits while its device has as many reads in flight as its pace
// allows, and no more threads are wanted than that.
TEST(DeviceQueues, AtMostThePacesLimitInFlight) {
  const PathList paths("a\nb\nc\n");
  const std::vector<ReadJob> jobs = {{0, 1 << 20, 1, 1}, {1, 1 << 20, 1, 2}, {2, 1 << 20, 1, 3}};
  DevicePaces paces(32, 2);
  DeviceQueues queues(paths, jobs, /*small_files=*/false, paces);
  EXPECT_EQ(queues.wanted(), 2u);
  const auto first = queues.take();
  const auto second = queues.take();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->count + second->count, 2u);
  // With both reads in flight a third take would wait; one finished lets
  // the last job out.
  const auto third = queues.take(&*first);
  ASSERT_TRUE(third);
  EXPECT_EQ(run_of(third), std::vector<std::size_t>{2});
  EXPECT_EQ(queues.wait_for_more(1), 0u);
}

}  // namespace
}  // namespace twinsift
