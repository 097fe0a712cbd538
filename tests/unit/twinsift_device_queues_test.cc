#include "twinsift/src/device_queues.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

using namespace std::chrono_literals;
using Clock = DeviceQueues::Clock;

platform::StorageKind rotational(const std::string&) {
  return platform::StorageKind::Rotational;
}
platform::StorageKind solid_state(const std::string&) {
  return platform::StorageKind::SolidState;
}

// Where the test's files lie: as their file numbers go, the reverse of the
// list.
std::optional<std::uint64_t> place_by_number(const ReadJob& job) {
  return job.file_number;
}
std::optional<std::uint64_t> no_place(const ReadJob&) {
  return std::nullopt;
}

// `n` files on one device, listed in the reverse of their file numbers, of
// `size` bytes each.
struct Files {
  PathList paths;
  std::vector<ReadJob> jobs;
};
Files files(std::size_t n, std::uint64_t size = 100) {
  std::string text;
  std::vector<ReadJob> jobs;
  for (PathIndex p = 0; p < n; ++p) {
    // Piece by piece: GCC 12 warns falsely (-Wrestrict) of "f" + std::string.
    text += 'f';
    text += std::to_string(p);
    text += '\n';
    jobs.push_back({.path = p, .device = DeviceNumber{0}, .size = size, .file_number = 1000u - p});
  }
  return {PathList(std::move(text)), std::move(jobs)};
}

std::vector<std::size_t> run_of(const DeviceQueues::Claim& claim) {
  return {claim.run().begin(), claim.run().end()};
}

// Drives the queues from one thread with a clock of its own: takes claims
// while the queues give them, at most `at_once` in flight, and hands the
// oldest back, the clock moving on by `each(in flight)` per claim handed
// back, its first bytes read then (none when not `read`), its reads having
// `waited` or not. Gives every job in the order it went out and the most
// claims in flight at once.
struct Drive {
  std::vector<std::size_t> order;
  std::size_t most_in_flight = 0;
};
struct Reads {
  bool waited = true;
  bool read = true;
  // The check's files come back unread, as in the whole-file stage.
  bool samples_back = false;
};
template <class Each>
Drive drive(DeviceQueues& queues, std::size_t at_once, Reads reads, Each each) {
  Drive d;
  Clock::time_point now{};
  std::vector<DeviceQueues::Claim> in_flight;
  for (;;) {
    while (in_flight.size() < at_once) {
      auto claim = queues.take(now, false);
      if (!claim) {
        break;
      }
      const auto run = run_of(*claim);
      d.order.insert(d.order.end(), run.begin(), run.end());
      in_flight.push_back(*claim);
    }
    d.most_in_flight = std::max(d.most_in_flight, in_flight.size());
    if (in_flight.empty()) {
      return d;
    }
    now += each(in_flight.size());
    DeviceQueues::Done done{reads.waited ? 1u : 0u, std::nullopt};
    if (reads.read) {
      done.reached = now;
    }
    done.unread = reads.samples_back && in_flight.front().sample ? in_flight.front().count : 0;
    queues.give_back(in_flight.front(), done);
    in_flight.erase(in_flight.begin());
  }
}

Drive drive(DeviceQueues& queues, std::size_t at_once) {
  return drive(queues, at_once, {}, [](std::size_t) { return 1ms; });
}

std::vector<std::size_t> sorted(std::vector<std::size_t> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::size_t> counting(std::size_t n) {
  std::vector<std::size_t> v(n);
  std::iota(v.begin(), v.end(), 0);
  return v;
}

// A device whose kind is known reads as its kind says: a disk with a head
// in data order, the others in list order; a claim a run of no more than a
// 2 x depth-th part of the files left, and of 64 at most. Every job goes
// out once.
TEST(DeviceQueues, OrderFollowsTheKind) {
  const Files f = files(100);
  const struct {
    ReadKind kind;
    std::vector<std::size_t> first;
    std::size_t first_run;
  } cases[] = {
      {ReadKind::Head, {99, 98, 97}, 50},  // depth 1
      {ReadKind::Solid, {0, 1, 2}, 1},     // depth 32
      {ReadKind::Memory, {0, 1, 2}, 12},   // one per processor: 4
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    DeviceKinds kinds(rotational);
    kinds.of(DeviceNumber{0}, "f0") = {{c.kind, c.kind}, true};
    DeviceQueues queues(f.paths, f.jobs, false, kinds, 4, place_by_number);
    const auto first = queues.take(Clock::time_point{}, false);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->count, c.first_run);
    queues.give_back(*first, {1, Clock::time_point{}});
    const Drive d = drive(queues, 64);
    std::vector<std::size_t> order = run_of(*first);
    order.insert(order.end(), d.order.begin(), d.order.end());
    EXPECT_EQ(std::vector<std::size_t>(order.begin(), order.begin() + 3), c.first);
    EXPECT_EQ(sorted(order), counting(100));
  }
}

// Never more in flight than the kind's depths: small reads up to `small`;
// a long read only while fewer than `long_reads` are in flight, and no more
// than that while one is.
TEST(DeviceQueues, InFlightWithinTheDepths) {
  const struct {
    ReadKind kind;
    bool whole;
    std::uint64_t size;
    std::size_t most;
  } cases[] = {
      {ReadKind::Head, true, 100, 1},
      {ReadKind::Solid, false, 5 << 20, 32},  // first blocks are small reads
      {ReadKind::Solid, true, 100, 32},
      {ReadKind::Solid, true, 5 << 20, 8},
      {ReadKind::Share, true, 5 << 20, 4},
      {ReadKind::Memory, true, 5 << 20, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + (c.whole ? " whole" : " blocks") + " " +
                 std::to_string(c.size));
    const Files f = files(200, c.size);
    DeviceKinds kinds(rotational);
    kinds.of(DeviceNumber{0}, "f0") = {{c.kind, c.kind}, true};
    DeviceQueues queues(f.paths, f.jobs, c.whole, kinds, 6, no_place);
    const Drive d = drive(queues, 1000);
    EXPECT_EQ(d.most_in_flight, c.most);
    EXPECT_EQ(sorted(d.order), counting(200));
  }
}

// The check of a device's first stage: its sample, one read at a time and
// spread over the list. What it finds stays for the run, and the files after
// it go in that kind's order.
TEST(DeviceQueues, TheFirstStageChecksTheDevice) {
  const struct {
    const char* name;
    DeviceKinds::Label label;
    Reads reads;
    Clock::duration each;  // a claim's first bytes this long after it was taken
    ReadKind found;
  } cases[] = {
      {"its data in memory", rotational, {.waited = false}, 1ms, ReadKind::Memory},
      {"a head", rotational, {}, 9ms, ReadKind::Head},
      {"no head whatever it says", rotational, {}, 300us, ReadKind::Solid},
      {"an SSD keeps its label", solid_state, {}, 9ms, ReadKind::Solid},
      // Files that fail to open tell nothing of the device.
      {"nothing read: its label stands",
       rotational,
       {.waited = false, .read = false},
       1ms,
       ReadKind::Head},
  };
  const std::size_t n = 100;
  const Files f = files(n);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceKinds kinds(c.label);
    DeviceQueues queues(f.paths, f.jobs, false, kinds, 6, no_place);
    const Drive d = drive(queues, 64, c.reads, [&](std::size_t) { return c.each; });
    const DeviceKinds::Known found = kinds.of(DeviceNumber{0}, "");
    EXPECT_EQ(found.found.kind, c.found);
    EXPECT_TRUE(found.checked);
    EXPECT_EQ(sorted(d.order), counting(n));
    for (std::size_t k = 0; k < kSampleFiles; ++k) {
      EXPECT_EQ(d.order[k], k * n / kSampleFiles) << k;
    }
    // Data order is here the order of numbers, the reverse of the list.
    const std::vector<std::size_t> rest(d.order.begin() + kSampleFiles, d.order.end());
    std::vector<std::size_t> expected = sorted(rest);
    if (c.found == ReadKind::Head) {
      std::reverse(expected.begin(), expected.end());
    }
    EXPECT_EQ(rest, expected);
    EXPECT_EQ(d.most_in_flight, depths_of(c.found, 6).small);
  }
}

// In the whole-file stage the check's files only have their first bytes
// read: they go out again with the others, here in data order.
TEST(DeviceQueues, TheSampleOfTheWholeFileStageIsReadAgain) {
  const std::size_t n = 20;
  const Files f = files(n);
  DeviceKinds kinds(rotational);
  DeviceQueues queues(f.paths, f.jobs, true, kinds, 6, place_by_number);
  const Drive d = drive(queues, 64, {.samples_back = true}, [](std::size_t) { return 9ms; });
  EXPECT_EQ(kinds.of(DeviceNumber{0}, "").found.kind, ReadKind::Head);
  std::vector<std::size_t> expected = {0, 4, 8, 12, 16};
  for (std::size_t j = n; j-- > 0;) {
    expected.push_back(j);
  }
  EXPECT_EQ(d.order, expected);
}

// A device found in memory whose reads wait is read from then on as it is
// when its reads wait: the claim that waited hands back its unread files,
// and they go out after the others, in that kind's order and depth.
TEST(DeviceQueues, MemoryThatWaitsIsReadAsTheDeviceBehind) {
  const Files f = files(100);
  DeviceKinds kinds(rotational);
  kinds.of(DeviceNumber{0}, "f0") = {{ReadKind::Memory, ReadKind::Solid}, true};
  DeviceQueues queues(f.paths, f.jobs, false, kinds, 2, place_by_number);
  const auto first = queues.take(Clock::time_point{}, false);
  const auto second = queues.take(Clock::time_point{}, false);
  ASSERT_TRUE(first && second);
  ASSERT_EQ(run_of(*first), counting(25));  // 100 / (2 x 2)
  // One read that waited alone may have been a thread put aside.
  queues.give_back(*second, {1, Clock::time_point{}, 0});
  const auto third = queues.take(Clock::time_point{}, false);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->kind, ReadKind::Memory);
  queues.give_back(*third, {0, Clock::time_point{}, 0});
  // Ten files read, the last two reads waited.
  queues.give_back(*first, {kWaitsLeavingMemory, Clock::time_point{}, 15});
  const Drive d = drive(queues, 64);
  EXPECT_EQ(d.most_in_flight, 32u);
  // List order: those never out, then those back.
  const std::size_t out = 25 + second->count + third->count;
  std::vector<std::size_t> expected(100 - out);
  std::iota(expected.begin(), expected.end(), out);
  for (std::size_t j = 10; j < 25; ++j) {
    expected.push_back(j);
  }
  EXPECT_EQ(d.order, expected);
}

// Each device has its own depths: a share whose reads never come back holds
// its own 32 readers, and the disk beside it is read on all the same, one
// read at a time, with a thread wanted for it.
TEST(DeviceQueues, ADeviceThatStallsHoldsOnlyItsOwnReaders) {
  Files f = files(200);
  for (std::size_t j = 100; j < 200; ++j) {
    f.jobs[j].device = DeviceNumber{1};
  }
  DeviceKinds kinds(rotational);
  kinds.of(DeviceNumber{0}, "f0") = {{ReadKind::Share, ReadKind::Share}, true};
  kinds.of(DeviceNumber{1}, "f100") = {{ReadKind::Head, ReadKind::Head}, true};
  DeviceQueues queues(f.paths, f.jobs, true, kinds, 4, no_place);
  EXPECT_EQ(queues.wanted(), 33u);
  std::size_t share_claims = 0;
  std::vector<std::size_t> disk_order;
  for (auto claim = queues.take(Clock::time_point{}, false); claim;
       claim = queues.take(Clock::time_point{}, false)) {
    if (claim->jobs[0] < 100) {
      ++share_claims;  // never handed back
      continue;
    }
    const auto run = run_of(*claim);
    disk_order.insert(disk_order.end(), run.begin(), run.end());
    queues.give_back(*claim, {1, Clock::time_point{}});
  }
  EXPECT_EQ(share_claims, 32u);
  // In the order of numbers, the reverse of the list.
  std::vector<std::size_t> disk(100);
  std::iota(disk.rbegin(), disk.rend(), 100);
  EXPECT_EQ(disk_order, disk);
}

TEST(DataOrder, ByPlaceWithTheUntoldFirstByNumber) {
  const Files f = files(6);
  const std::vector<PathIndex> of = {0, 1, 2, 3, 4, 5};
  auto place = [](const ReadJob& job) -> std::optional<std::uint64_t> {
    if (job.path % 2 == 0) {
      return std::nullopt;
    }
    return job.path == 1 ? 50 : 10;
  };
  EXPECT_EQ(data_order(f.jobs, of, place), (std::vector<PathIndex>{4, 2, 0, 3, 5, 1}));
  EXPECT_EQ(data_order(f.jobs, of, no_place), (std::vector<PathIndex>{5, 4, 3, 2, 1, 0}));
}

}  // namespace
}  // namespace twinsift
