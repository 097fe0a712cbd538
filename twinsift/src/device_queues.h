#pragma once

// The reads of one hashing stage, queued per device and handed out to
// reading threads in runs, never more at once than the device's pace allows.
// A device's files go in the order their data lies while reads wait for it,
// and in list order while they come from memory, where what costs is looking
// up names and neighbours in the list share folders.

#include <array>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "twinsift/src/hashing.h"
#include "twinsift/src/paths.h"
#include "twinsift/src/read_pace.h"

namespace twinsift {

class DeviceQueues {
 public:
  // Files a run holds at most: small files a thread takes at a time while
  // they come from memory, where a claim costs more than such a read and
  // neighbours in the list share folders. While reads wait for a device,
  // each thread takes one file at a time, so that the reads in flight are
  // always the next ones in the order the data lies, however many there
  // are: a disk with a head serves them as it passes, where runs per thread
  // would have it hop between as many places as there are threads.
  static constexpr std::size_t kLongestRun = 64;

  // Splits `jobs` by device, each with its pace from `paces`. The order a
  // device's data lies in is that of the file numbers; jobs with the same or
  // no number keep list order. A device none of whose jobs has a number has
  // them asked of the system when it is labelled as having a head.
  // `small_files`: runs may be long while reads come from memory, and each
  // pace is told that the stage reads small files.
  DeviceQueues(const PathList& paths, std::span<const ReadJob> jobs, bool small_files,
               DevicePaces& paces);
  DeviceQueues(const DeviceQueues&) = delete;
  DeviceQueues& operator=(const DeviceQueues&) = delete;

  // Jobs to read in turn (positions in the jobs given), all of one device.
  struct Claim {
    std::size_t device = 0;
    std::array<std::size_t, kLongestRun> jobs{};
    std::size_t count = 0;
    std::span<const std::size_t> run() const { return std::span(jobs).first(count); }
  };

  // The next run of jobs from a device with room for another read, once the
  // thread's `finished` claim (if any) is done; waits while every device
  // with jobs left has its reads in flight. Nothing when every job has been
  // handed out.
  std::optional<Claim> take(const Claim* finished = nullptr);

  // The pace of the claim's device, to tell its reads to.
  ReadPace& pace(const Claim& claim) { return *m_devices[claim.device].pace; }

  // The jobs of the claim's device not handed out yet.
  std::size_t left(const Claim& claim) const;

  // A pace changed its limit: threads waiting may now take jobs.
  void changed();

  // Reading threads worth having now: the reads all devices with jobs left
  // may have in flight, at most the paces' most.
  std::size_t wanted() const;

  // Waits until more than `threads` reading threads are wanted, which it
  // gives, or until every job is handed out, when it gives 0.
  std::size_t wait_for_more(std::size_t threads);

 private:
  // One device's jobs in both orders, each with the place up to which it has
  // been handed out (jobs past it may have been, by the other order).
  struct Device {
    // Job numbers, which fit a PathIndex as the paths they read do.
    std::vector<PathIndex> listed;
    std::vector<PathIndex> placed;
    std::size_t next_listed = 0;
    std::size_t next_placed = 0;
    std::size_t left = 0;
    std::size_t in_flight = 0;
    ReadPace* pace = nullptr;
  };

  Claim claim_from(std::size_t d);
  std::size_t wanted_locked() const;

  std::vector<Device> m_devices;
  std::vector<bool> m_taken;  // per job
  const bool m_small_files;
  const std::size_t m_most;
  std::size_t m_left = 0;  // jobs not handed out yet
  std::size_t m_turn = 0;  // the device to look at first, in turn
  mutable std::mutex m_lock;
  std::condition_variable m_slot_free;
  std::condition_variable m_more_wanted;
};

}  // namespace twinsift
