#pragma once

// A stage's reads, queued per device and handed out to reading threads as
// the device's kind says (read_policy.h): never more in flight than its
// depths allow, in the order its kind asks for, with the check of its first
// stage carried out on its first reads. Each device has its own depths, so a
// device that stalls holds only its own readers.

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "twinsift/src/device_number.h"
#include "twinsift/src/paths.h"
#include "twinsift/src/read_policy.h"

namespace twinsift {

// A file to read: a listed path, its size as the scan saw it, which tells
// how long its read is likely to be, and where its data lies (FileMeta's
// device and file number, 0 where the metadata did not tell it).
struct ReadJob {
  PathIndex path = 0;
  DeviceNumber device{};
  std::uint64_t size = 0;
  std::uint64_t file_number = 0;
};

// Where a file's data begins on its device, for data_order.
using DataPlace = std::function<std::optional<std::uint64_t>(const ReadJob&)>;

class DeviceQueues {
 public:
  using Clock = std::chrono::steady_clock;

  // Files a claim holds at most: a run of small files next to each other in
  // the device's order, read one after the other by one thread, since from
  // memory a claim costs more than such a read (a claim per file took three
  // times as long over many small files in memory). A long read is a claim
  // of its own, and a claim takes no more than a 2 x depth-th part of the
  // device's files left, so that its threads end together.
  static constexpr std::size_t kLongestRun = 64;
  // Reading threads at most, over all devices.
  static constexpr std::size_t kMostThreads = 256;

  // Splits `jobs` by device, each with its entry in `kinds`. `whole_files`:
  // jobs read their whole file, and one longer than kLongRead is a long
  // read; else they read first blocks, all small. `processors` sizes the
  // depths of Memory; `place` tells data order on a disk with a head.
  DeviceQueues(const PathList& paths, std::span<const ReadJob> jobs, bool whole_files,
               DeviceKinds& kinds, std::size_t processors, DataPlace place);
  DeviceQueues(const DeviceQueues&) = delete;
  DeviceQueues& operator=(const DeviceQueues&) = delete;

  // Jobs to read in turn (positions in the jobs given), all of one device.
  struct Claim {
    std::size_t device = 0;
    std::array<std::size_t, kLongestRun> jobs{};
    std::size_t count = 0;
    bool long_read = false;
    // A file of the device's check, which needs only its first read.
    bool sample = false;
    // How the device is read (its label's kind during its check).
    ReadKind kind = ReadKind::Head;
    Clock::time_point taken;
    std::span<const std::size_t> run() const { return std::span(jobs).first(count); }
  };

  // What a thread saw of its claim's reads.
  struct Done {
    std::size_t waits = 0;  // reads that waited for the device
    // When its first read ended; none when nothing could be read.
    std::optional<Clock::time_point> reached;
    // The claim's last files, not read: they go out again after the others.
    std::size_t unread = 0;
  };

  // The next claim from a device with room for another read, at `now`;
  // with `wait`, waits while no device with jobs left has one. Nothing once
  // every job has been handed out (without `wait`, also while none has room).
  std::optional<Claim> take(Clock::time_point now, bool wait = true);

  // Hands back a claim that has been read, with what its reads saw.
  void give_back(const Claim& claim, const Done& done);

  // Reading threads worth having now: the reads that the devices with jobs
  // left may have in flight.
  std::size_t wanted() const;

  // Waits until more than `threads` reading threads are wanted, which it
  // gives, or until every job is handed out, when it gives 0.
  std::size_t wait_for_more(std::size_t threads);

 private:
  struct Device {
    DeviceKinds::Known* known = nullptr;
    // Its jobs in the order they go out, from `next` on: during its check
    // the sample first.
    std::vector<PathIndex> order;
    std::size_t next = 0;
    std::size_t in_flight = 0;
    std::size_t long_in_flight = 0;
    // Claims of its check not handed back yet; 0 once it is checked.
    std::size_t sampling = 0;
    // Found to have a head: its files are being put in data order.
    bool ordering = false;
    // Of the check's reads: whether one waited, and how long each file read
    // took to its first bytes.
    bool waited = false;
    std::vector<Clock::duration> took;
  };

  std::size_t depth(const Device& device) const;
  bool is_long(PathIndex job) const;
  bool has_room(const Device& device) const;
  Claim claim_from(std::size_t d, Clock::time_point now);
  // Takes in a claim's reads; ends the device's check with its sample's last.
  void note(Device& device, const Claim& claim, const Done& done);
  // What the check found, from its sample's reads; the device's kind from
  // then on.
  void end_check(Device& device);
  std::size_t wanted_locked() const;

  std::span<const ReadJob> m_jobs;
  DataPlace m_place;
  const bool m_whole_files;
  const std::size_t m_processors;
  std::vector<Device> m_devices;
  std::size_t m_left = 0;  // jobs not handed out yet
  std::size_t m_turn = 0;  // the device to look at first, in turn
  mutable std::mutex m_lock;
  std::condition_variable m_slot_free;
  std::condition_variable m_more_wanted;
};

// The jobs `of` (positions in `jobs`) in data order: by where each file's
// data begins as `place` tells it, and before them, by file number, those
// whose place it does not tell; list order among equals.
std::vector<PathIndex> data_order(std::span<const ReadJob> jobs, std::span<const PathIndex> of,
                                  const DataPlace& place);

}  // namespace twinsift
