#pragma once

// How many reads one device gets at once, decided by what it delivers.
//
// Data in memory is read as fast as the processors copy it: one read per
// processor does best. A device that makes reads wait is another matter, and
// devices differ: a disk with a head serves reads in the order the files lie
// best one at a time, since every other read in flight pulls the head away;
// a share or an SSD delivers more the more reads it has in flight. The
// system's label of a device (storage_kind) gives the place to start, since a
// virtual disk may call itself rotational; measurement decides from there.
//
// Reads are told by the threads that make them (Tally) and tell whether they
// waited for a device. While they do, the pace works in windows: it measures
// the work done per second at the present limit, then tries more reads in
// flight and half as many, and keeps the change when it pays: more reads
// only when they bring clearly more (and where the work grew with them,
// straight to the most, which the probes down then judge), fewer whenever
// they bring as much as the windows before and after them at the limit
// before (a stage's rate may rise on its own as it goes); a window that
// still holds the reads of a larger limit is measured again.
// A device whose reads take many times a copy from memory is paced from its
// first reads on, and stays so, even where most of them come in under the
// mark of waiting. A settled limit is tried again now and then, less often
// each time it holds, and seldom once more reads have brought less than
// one: on a disk with a head, each try costs turns.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/storage.h"
#include "twinsift/src/device_number.h"

namespace twinsift {

class ReadPace {
 public:
  using Clock = std::chrono::steady_clock;

  // `most`: the reads in flight never exceed it; `processors`: the reads
  // that data in memory keeps busy.
  ReadPace(platform::StorageKind hint, std::size_t most, std::size_t processors,
           Clock::time_point now);

  // The reads to have in flight now.
  std::size_t limit() const { return m_limit.load(std::memory_order_relaxed); }

  // The device is best served one read at a time, as a disk with a head is:
  // a file's visit should take all of it that is worth taking at once.
  bool one_at_a_time() const { return speed() == Speed::Device && limit() == 1; }

  // Reads from memory: no device to pace.
  bool memory_speed() const { return speed() == Speed::Memory; }

  // Reads wait for the device, or have not told yet: they should go in the
  // order the data lies.
  bool follow_placement() const { return speed() != Speed::Memory; }

  // What the system calls the device (the hint the pace began from).
  platform::StorageKind label() const { return m_label; }

  // A stage of reads begins, of `small_files` or of long streams: what is
  // known holds, and is checked.
  void begin_stage(Clock::time_point now, bool small_files);

  // What one reading thread saw since it last told the pace: counted
  // without sharing anything, and added in one go.
  struct Tally {
    std::uint64_t reads = 0;
    std::uint64_t slow = 0;  // reads that waited for a device
    std::uint64_t bytes = 0;
    std::uint64_t read_ns = 0;
    std::uint64_t files = 0;

    // One read call that took `elapsed` for `bytes`.
    void note_read(Clock::duration elapsed, std::size_t bytes);
  };

  // Takes in a thread's tally. Thread-safe.
  void add(const Tally& tally);

  // Judges the present window if it is over; true when the limit changed.
  // Thread-safe; cheap when nothing is due.
  bool tick(Clock::time_point now);

  // Work a finished file counts as beside its bytes: the cost of getting to
  // it (a lookup, an open, on a disk with a head a move), so that windows of
  // small files and of large ones weigh alike.
  static constexpr std::uint64_t kFileWork = 256 << 10;

 private:
  // What the reads have told so far.
  enum class Speed : unsigned char { Unknown, Memory, Device };
  Speed speed() const { return m_speed.load(std::memory_order_relaxed); }

  enum class Phase {
    Settled,    // measuring at the limit found
    ProbeUp,    // measuring at more reads than the limit before
    ProbeDown,  // measuring at half the limit before
    Confirm,    // measuring at the limit before again, after a probe down that held
  };

  static bool still_waits(std::uint64_t reads, std::uint64_t slow, std::uint64_t read_ns,
                          std::uint64_t bytes);
  bool set_speed(bool waited);
  bool judge_window(double rate);
  void set_limit(std::size_t limit);
  void start_window(Clock::time_point now, bool settle);
  // The measured part of the present window, at least.
  Clock::duration measure() const;

  const platform::StorageKind m_label;
  const std::size_t m_most;
  const std::size_t m_processors;
  std::atomic<std::size_t> m_limit;
  std::atomic<Speed> m_speed{Speed::Unknown};

  // Counted by every reader.
  std::atomic<std::uint64_t> m_reads{0};
  std::atomic<std::uint64_t> m_slow{0};
  std::atomic<std::uint64_t> m_bytes{0};
  std::atomic<std::uint64_t> m_files{0};
  std::atomic<std::uint64_t> m_read_ns{0};  // the time reads took, summed
  // When the next judgement is due, in clock ticks; and the count of reads
  // at which the speed is next judged.
  std::atomic<Clock::rep> m_due;
  std::atomic<std::uint64_t> m_reads_due;

  // Held to judge.
  std::mutex m_lock;
  std::size_t m_device_limit;  // the limit while reads wait for the device
  Phase m_phase = Phase::Settled;
  double m_reference = 0;    // work per second at the limit before a probe
  double m_probe_rate = 0;   // work per second of a probe down, while it is confirmed
  bool m_measuring = false;  // past the settling part of the window
  Clock::time_point m_window_start;
  std::uint64_t m_bytes_start = 0;
  std::uint64_t m_files_start = 0;
  std::uint64_t m_reads_start = 0;
  std::uint64_t m_slow_start = 0;
  std::uint64_t m_read_ns_start = 0;
  ReadPace::Clock::duration m_settle{};  // of the next window
  unsigned m_windows_settled = 0;
  unsigned m_settled_interval = 4;
  bool m_probe_up_next = true;
  bool m_climbed = false;      // this round of probes raised the limit
  std::size_t m_before = 1;    // the limit the present probe started from
  bool m_small_files = false;  // the stage's reads are of small files
};

// The paces of the devices a run reads from, kept from one stage of reads to
// the next. Not thread-safe: stages are set up one at a time.
class DevicePaces {
 public:
  // Reads in flight at most, over all devices, unless told otherwise.
  static constexpr std::size_t kMostReads = 32;

  // How a device is labelled, from a path on it.
  using Label = platform::StorageKind (*)(const std::string& path);

  // `most` and `processors` as for ReadPace; by default kMostReads and the
  // processors there are, and the system's labels.
  DevicePaces();
  DevicePaces(std::size_t most, std::size_t processors, Label label = platform::storage_kind)
      : m_most(most), m_processors(processors), m_label(label) {}

  std::size_t most() const { return m_most; }

  // The pace of `device` for a stage of `small_files` or of long streams,
  // begun from the label of the storage that holds `path` when the device
  // is new.
  ReadPace& of(DeviceNumber device, const std::string& path, bool small_files);

 private:
  std::size_t m_most;
  std::size_t m_processors;
  Label m_label;
  std::vector<std::pair<DeviceNumber, std::unique_ptr<ReadPace>>> m_paces;
};

}  // namespace twinsift
