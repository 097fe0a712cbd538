#pragma once

// How a device is read: a fixed pair of depths per kind of device, the order
// of its reads, and the one check per device and run that may change its
// kind. Everything here is a rule; DeviceQueues carries it out.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "common/storage.h"
#include "twinsift/src/device_number.h"

namespace twinsift {

// How a device is read.
enum class ReadKind {
  Memory,  // its data is in memory: reads cost what copying costs
  Head,    // a disk with a head, or one that does not say: every move costs
  Solid,   // no head to move: flash, or a disk faster to data lying apart than a head
  Share,   // a network file system: each request a round trip
};

// A read of more than this is long: a stream the system reads ahead for.
inline constexpr std::uint64_t kLongRead = 1 << 20;

// How many reads a device gets in flight at once: at most `small`, and at
// most `long_reads` while one of those in flight, or the next to start, is
// a long read.
struct Depths {
  std::size_t small = 1;
  std::size_t long_reads = 1;
  friend bool operator==(const Depths&, const Depths&) = default;
};

// The depths of each kind:
// - Memory: one read per processor; copying is all the work.
// - Head: one read at a time, in the order the data lies. A request that
//   reaches the disk just after its data passed under the head waits a
//   whole turn, and a second stream pulls the head away from the first (on
//   bench/devmodel's disk four reads at once took 7.5 times as long as one
//   over 3,647 files of 4 KiB).
// - Solid: 32 small reads, the queue depth of a SATA disk (NVMe takes more,
//   and gains little beyond); 8 long ones, whose read-ahead keeps more
//   requests in flight each.
// - Share: 32 small reads, enough round trips in flight to fill the link; 4
//   long ones, whose read-ahead fills it already.
Depths depths_of(ReadKind kind, std::size_t processors);

// The kind a device is taken for until its check: what the system labels it.
ReadKind kind_from_label(platform::StorageKind label);

// Whether reads go in the order the data lies on the device (its files'
// first extents) rather than in list order, where neighbours share folders.
inline bool in_data_order(ReadKind kind) {
  return kind == ReadKind::Head;
}

// The check, once per device and run, with the first reads of its first
// stage: kSampleFiles files spread over the list are read one at a time.
// - When none of their reads waited for the device, its data is in memory:
//   it is read as Memory until kWaitsLeavingMemory reads of one claim wait
//   (one alone may be a thread put aside, where the system can only time
//   it), and then as Solid, or as Share if it is one: reads from memory tell
//   nothing of a head.
// - A device taken for Head that reached the first bytes of a file (its open
//   and first read) in less than kHeadReach (the median) has none and is
//   read as Solid. A head needs a seek and some of a turn to reach data that
//   lies apart, 4 ms and more at 7,200 rpm, 2 ms at 15,000; an SSD or a
//   virtual disk (which may say it has a head) answers in well under 1 ms.
// A file that could not be read does not count; when none could, the device
// keeps its label's kind. Five seeks on a disk with a head cost below a
// tenth of reading a few thousand small files that lie together.
inline constexpr std::size_t kSampleFiles = 5;
inline constexpr std::chrono::microseconds kHeadReach{1500};
inline constexpr std::size_t kWaitsLeavingMemory = 2;

// What the check finds: how a device is read, and how once its reads wait.
struct Found {
  ReadKind kind = ReadKind::Head;
  ReadKind waiting = ReadKind::Head;
  friend bool operator==(const Found&, const Found&) = default;
};

// What the check finds of a device taken for `kind` before it: `waited`,
// whether a read of the sample waited; `median`, the median time the
// sample's files took to their first bytes.
Found after_check(ReadKind kind, bool waited, std::chrono::nanoseconds median);

// The kinds of the devices of a run, found at their first stage and kept for
// the next. Not thread-safe: stages are set up one at a time.
class DeviceKinds {
 public:
  // How a device is labelled, from a path on it.
  using Label = platform::StorageKind (*)(const std::string& path);

  // What is known of a device.
  struct Known {
    Found found;
    bool checked = false;
  };

  explicit DeviceKinds(Label label = platform::storage_kind) : m_label(label) {}

  // The device's entry, made from the label of the storage that holds
  // `path` when the device is new. Stays where it is for the run.
  Known& of(DeviceNumber device, const std::string& path);

 private:
  Label m_label;
  std::map<DeviceNumber, Known> m_known;
};

}  // namespace twinsift
