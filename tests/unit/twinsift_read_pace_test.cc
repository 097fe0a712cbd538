#include "twinsift/src/read_pace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

using namespace std::chrono_literals;
using platform::StorageKind;
using Clock = ReadPace::Clock;

// A device as the pace sees it: with `in_flight` reads at once, each read of
// 64 KiB takes `latency(in_flight, placed)`, `placed` when they go in the
// order the data lies. Its throughput is in_flight reads per latency. When
// the limit drops, the reads under way go on as they were for `tail`, to the
// ends of their claims. Every read gets faster by `speedup` each second.
// For kSurgeTime after the reads in flight grow by n, every read takes
// 1 + `surge` * n times as long.
struct Device {
  std::function<Clock::duration(std::size_t in_flight, bool placed)> latency;
  Clock::duration tail{};
  double speedup = 1;
  double surge = 0;
};
constexpr Clock::duration kSurgeTime = 10ms;

struct Outcome {
  std::size_t limit;
  bool one_at_a_time;
  bool memory_speed;
  // Modelled time with more than one read in flight.
  Clock::duration above_one{};
  // Modelled time until the limit first reached the most reads in flight,
  // and below it from then on, in all and at one stretch at most.
  Clock::duration to_most = Clock::duration::max();
  Clock::duration below_most{};
  Clock::duration longest_below_most{};
};

// The most reads in flight the pace is given.
constexpr std::size_t kMost = 32;

// Reads from `device` for `seconds` of modelled time under the pace's limit,
// on a machine of `processors`, in a stage of `small_files` or of long
// streams: every millisecond the reads that the limit's throughput completes
// in it.
Outcome read_from(const Device& device, StorageKind hint, double seconds,
                  std::size_t processors = 2, bool small_files = false) {
  constexpr std::size_t kRead = 64 << 10;
  const Clock::time_point start{};
  ReadPace pace(hint, kMost, processors, start);
  pace.begin_stage(start, small_files);
  double owed = 0;  // reads begun but not yet finished, as a fraction
  Clock::duration above_one{};
  Clock::duration to_most = Clock::duration::max();
  Clock::duration below_most{};
  Clock::duration longest_below_most{};
  Clock::duration stretch{};
  std::size_t in_flight = 1;
  bool placed = true;
  auto held_until = Clock::time_point::max();
  double surge = 1;
  auto surge_until = start;
  for (auto now = start; now < start + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
       now += 1ms) {
    if (pace.limit() < in_flight && held_until == Clock::time_point::max()) {
      held_until = now + device.tail;
    }
    if (pace.limit() >= in_flight || now >= held_until) {
      if (pace.limit() > in_flight) {
        surge = 1 + device.surge * static_cast<double>(pace.limit() - in_flight);
        surge_until = now + kSurgeTime;
      }
      in_flight = pace.limit();
      placed = pace.follow_placement();
      held_until = Clock::time_point::max();
    }
    above_one += in_flight > 1 ? 1ms : 0ms;
    const auto latency = std::chrono::duration_cast<Clock::duration>(
        device.latency(in_flight, placed) * (now < surge_until ? surge : 1) /
        std::pow(device.speedup, std::chrono::duration<double>(now - start).count()));
    owed += static_cast<double>(in_flight) * std::chrono::duration<double>(1ms).count() /
            std::chrono::duration<double>(latency).count();
    ReadPace::Tally tally;
    for (; owed >= 1; owed -= 1) {
      tally.note_read(latency, kRead);
      ++tally.files;
    }
    pace.add(tally);
    pace.tick(now);
    if (pace.limit() == kMost && !pace.memory_speed() && to_most == Clock::duration::max()) {
      to_most = now - start;
    }
    const bool below = to_most != Clock::duration::max() && pace.limit() < kMost;
    below_most += below ? 1ms : 0ms;
    stretch = below ? stretch + 1ms : 0ms;
    longest_below_most = std::max(longest_below_most, stretch);
  }
  return {pace.limit(), pace.one_at_a_time(), pace.memory_speed(), above_one,
          to_most,      below_most,           longest_below_most};
}

// A disk with a head: a second read in flight pulls the head away from the
// first, and every read gets slower than one alone.
const Device kDisk{[](std::size_t n, bool) { return n == 1 ? 1ms : 2ms * static_cast<long>(n); }};
// The same disk's small files, in the order they lie, one file a read: two
// readers overtake each other and bring half of what one does, while beyond
// two the reads in flight are the next files, served as the head passes
// them, more the more there are.
const Device kDiskOfSmallFiles{[](std::size_t n, bool) {
  const double per_ms = n == 2 ? 2.5 : n == 1 ? 5 : 4.5 * std::pow(static_cast<double>(n), 0.33);
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(static_cast<double>(n) / per_ms));
}};
// A share: reads in flight overlap their round trips up to 16 at once.
const Device kShare{[](std::size_t, bool) { return 4ms; }};
const Device kShareOf16{
    [](std::size_t n, bool) { return 4ms * std::max<long>(1, static_cast<long>(n) / 16); }};
// Data in memory: microseconds per read however many run.
const Device kMemory{[](std::size_t, bool) { return 10us; }};
// A virtual disk whose host reads ahead: a file next to the one before
// comes in under the mark of waiting, yet six times slower than from memory,
// and only in the order the data lies; in list order every read waits for
// the host's own storage. More reads in flight bring more, up to the most.
// The claims of reads at memory speed are long runs in list order, and many
// of them in flight together on a machine of many processors.
Clock::duration host_read_ahead(std::size_t n, bool placed) {
  const auto one = placed ? 60us : 150us;
  return std::chrono::duration_cast<Clock::duration>(one * std::pow(static_cast<double>(n), 0.4));
}
const Device kHostReadAhead{host_read_ahead, 30ms};
// A disk whose host reads ahead ever better as a stage goes on, where 32
// reads bring 7% more than 16: each window does about 10% more work than
// the one before it whatever the limit, so a probe down to 16 that is
// judged against the window before it alone looks as good.
const Device kWarmingHost{[](std::size_t n, bool) {
                            return std::chrono::duration_cast<Clock::duration>(
                                1ms * std::pow(std::max(1.0, static_cast<double>(n) / 16), 0.9));
                          },
                          {},
                          117};

// The disk whose host reads ahead, where reads slow down for a while after
// many more are put in flight at once (threads to start, a host's queue to
// fill): the first window at 32 brings less than 8 reads did, though the
// later ones bring more than twice as much.
const Device kSurgingHost{host_read_ahead, 30ms, 1, 0.1};

// Each device ends at the reads in flight it rewards, whatever its label
// says: a disk with a head at one, a share at as many as pay (all 32, or 16
// where more stop paying), data in memory at one per processor, and a disk
// whose host reads ahead at as many as pay, though it answers one reader
// almost as memory would.
TEST(ReadPace, EachDeviceGetsTheReadsInFlightItRewardsWhateverItsLabel) {
  struct Case {
    const char* device_name;
    const Device* device;
    double seconds;
    Outcome expected;
    std::size_t processors = 2;
  };
  const Case cases[] = {
      {"disk", &kDisk, 5, {1, true, false}},
      {"share", &kShare, 5, {32, false, false}},
      {"share of 16", &kShareOf16, 5, {16, false, false}},
      {"memory", &kMemory, 0.5, {2, false, true}},
      {"host read-ahead", &kHostReadAhead, 1, {32, false, false}, 16},
  };
  for (const Case& c : cases) {
    for (const StorageKind hint : {StorageKind::Unknown, StorageKind::Rotational,
                                   StorageKind::SolidState, StorageKind::Network}) {
      const Outcome run = read_from(*c.device, hint, c.seconds, c.processors);
      const std::string where =
          std::string(c.device_name) + ", label " + std::to_string(static_cast<int>(hint));
      EXPECT_EQ(run.limit, c.expected.limit) << where;
      EXPECT_EQ(run.one_at_a_time, c.expected.one_at_a_time) << where;
      EXPECT_EQ(run.memory_speed, c.expected.memory_speed) << where;
    }
  }
}

// Where more reads pay, the climb from one read takes a short window at one
// and a short one for each probe up: a disk whose host reads ahead, labelled
// as having a head or not labelled, has all 32 within 12 ms of its first
// reads, where its whole stage may take a few hundred.
TEST(ReadPace, ClimbsSoonWhereMoreReadsPay) {
  for (const StorageKind hint : {StorageKind::Unknown, StorageKind::Rotational}) {
    EXPECT_LE(read_from(kHostReadAhead, hint, 1, 16).to_most, 12ms) << static_cast<int>(hint);
  }
}

// Fewer reads are kept only when they do as well as the windows on both
// sides of the probe: on the disk whose host warms, 32 stay, and the time
// at fewer is that of the probes.
TEST(ReadPace, KeepsMoreReadsWhenTheRateRisesOnItsOwn) {
  for (const StorageKind hint :
       {StorageKind::Unknown, StorageKind::Rotational, StorageKind::SolidState}) {
    const Outcome run = read_from(kWarmingHost, hint, 0.5);
    EXPECT_EQ(run.limit, kMost) << static_cast<int>(hint);
    EXPECT_LE(run.below_most, 100ms) << static_cast<int>(hint);
  }
}

// Where 8 reads bring twice what one does, the limit goes straight to the
// most, and the first window there, which holds the start of all the reads
// added, is not taken for what the most brings: 32 stay, and the time at
// fewer is that of the probes down.
TEST(ReadPace, KeepsTheMostWhenItsFirstWindowBringsLess) {
  for (const StorageKind hint : {StorageKind::Unknown, StorageKind::Rotational}) {
    const Outcome run = read_from(kSurgingHost, hint, 0.5, 16, /*small_files=*/true);
    EXPECT_EQ(run.limit, kMost) << static_cast<int>(hint);
    EXPECT_LE(run.below_most, 100ms) << static_cast<int>(hint);
  }
}

// A probe down halves the limit, and the claims of the limit before run to
// their ends: a window that still holds them, with reads in flight for up to
// twice the time the probe's limit allows, is measured afresh, not taken for
// what fewer reads bring. On a disk whose host reads ahead, whose claims at
// 32 end only after three windows' time, every probe to 16 is refused once
// its own reads are measured: the limit is below 32 only while one is.
TEST(ReadPace, JudgesAProbeDownByItsOwnReads) {
  const Device slow_to_end{host_read_ahead, 60ms};
  for (const StorageKind hint : {StorageKind::Unknown, StorageKind::Rotational}) {
    const Outcome run = read_from(slow_to_end, hint, 1, 16);
    EXPECT_EQ(run.limit, kMost) << static_cast<int>(hint);
    EXPECT_LE(run.longest_below_most, 100ms) << static_cast<int>(hint);
  }
}

// On a disk with a head every read beside another costs a turn: once two
// reads have brought less than one, more are seldom tried again.
TEST(ReadPace, TriesMoreReadsOnADiskWithAHeadSeldom) {
  for (const StorageKind hint : {StorageKind::Unknown, StorageKind::Rotational}) {
    const Outcome run = read_from(kDisk, hint, 5);
    EXPECT_LE(run.above_one, 100ms) << static_cast<int>(hint);
  }
}

// A stage of small files on a disk with a head is probed from one read with
// eight, past the two that overtake each other, and gets as many as pay; a
// stage of long streams there stays at one, where a refused probe of eight
// would drain only as eight long files end.
TEST(ReadPace, SmallFilesOnADiskWithAHeadGetPastTwoReads) {
  for (const StorageKind hint : {StorageKind::Unknown, StorageKind::Rotational}) {
    const Outcome small = read_from(kDiskOfSmallFiles, hint, 2, 2, /*small_files=*/true);
    EXPECT_EQ(small.limit, kMost) << static_cast<int>(hint);
    const Outcome streams = read_from(kDiskOfSmallFiles, hint, 2, 2, /*small_files=*/false);
    EXPECT_EQ(streams.limit, 1u) << static_cast<int>(hint);
    EXPECT_TRUE(streams.one_at_a_time) << static_cast<int>(hint);
  }
}

// Until the reads have told whether they wait, they go one at a time in the
// order the data lies, whatever the label, and no file is read on past its
// first block on the label's word alone.
TEST(ReadPace, StartsWithOneReadInTheOrderTheDataLies) {
  for (const StorageKind hint : {StorageKind::Rotational, StorageKind::Unknown,
                                 StorageKind::SolidState, StorageKind::Network}) {
    const ReadPace pace(hint, 32, 2, Clock::time_point{});
    EXPECT_EQ(pace.limit(), 1u);
    EXPECT_TRUE(pace.follow_placement());
    EXPECT_FALSE(pace.one_at_a_time());
  }
}

// The first reads, one at a time, tell memory from a device by the window's
// rule: reads that come in under the mark of waiting yet take many times a
// copy from memory (a host reading ahead for the order the data lies in)
// are a device's, and keep one read in that order rather than a thread per
// processor in list order.
TEST(ReadPace, TheFirstReadsTellADeviceThatAnswersUnderTheMark) {
  struct Case {
    const char* name;
    Clock::duration each;
    bool memory;
  };
  for (const Case c : {Case{"memory", 2us, true}, Case{"host read-ahead", 40us, false},
                       Case{"waits", 2ms, false}}) {
    ReadPace pace(StorageKind::Unknown, 32, 4, Clock::time_point{});
    ReadPace::Tally tally;
    for (int i = 0; i < 16; ++i) {
      tally.note_read(c.each, 4096);
      ++tally.files;
    }
    pace.add(tally);
    pace.tick(Clock::time_point{} + 1ms);
    EXPECT_EQ(pace.memory_speed(), c.memory) << c.name;
    EXPECT_EQ(pace.limit(), c.memory ? 4u : 1u) << c.name;
    EXPECT_EQ(pace.follow_placement(), !c.memory) << c.name;
  }
}

// Four first reads that all waited tell a device at once, so that its pace
// begins after four waits rather than sixteen: on a share or a cold disk
// each of them, one at a time, takes a whole wait. Where one came in under
// the mark (a thread's read of memory, a host that read ahead), the first
// sixteen tell, and four from memory are not yet taken for memory.
TEST(ReadPace, FourFirstReadsThatAllWaitedTellADevice) {
  struct Case {
    const char* name;
    std::vector<Clock::duration> first_reads;
    bool paced;
  };
  const Case cases[] = {
      {"all waited", {2ms, 2ms, 2ms, 2ms}, true},
      {"one under the mark", {2ms, 2ms, 2us, 2ms}, false},
      {"from memory", {2us, 2us, 2us, 2us}, false},
  };
  for (const Case& c : cases) {
    ReadPace pace(StorageKind::Unknown, 32, 4, Clock::time_point{});
    ReadPace::Tally tally;
    for (const Clock::duration each : c.first_reads) {
      tally.note_read(each, 4096);
      ++tally.files;
    }
    pace.add(tally);
    pace.tick(Clock::time_point{} + 10ms);
    EXPECT_EQ(pace.one_at_a_time(), c.paced) << c.name;
    EXPECT_FALSE(pace.memory_speed()) << c.name;
    EXPECT_EQ(pace.limit(), 1u) << c.name;
  }
}

}  // namespace
}  // namespace twinsift
