#include "twinsift/src/scan.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>

#include "common/pool.h"
#include "twinsift/src/size_counts.h"

namespace twinsift {
namespace {

// Metadata calls that find the data in memory run as fast as the processors
// allow, so one thread each does best; calls that wait for a disk gain from
// many in flight, and then the rest of the threads join (pool::Reserve).
constexpr std::uint64_t kScanThreads = 64;
// Paths handed to a thread at a time: neighbours in the list tend to share a
// folder, whose handle the thread then keeps.
constexpr std::size_t kScanChunk = 256;

// Numbers the devices the scan meets, in the order met. A run meets few, and
// a thread asks only when its device changes.
class DeviceNumbers {
 public:
  DeviceNumber number_of(std::uint64_t device) {
    const std::lock_guard lock(m_mutex);
    const auto known = std::find(m_devices.begin(), m_devices.end(), device);
    if (known != m_devices.end()) {
      return DeviceNumber(known - m_devices.begin());
    }
    m_devices.push_back(device);
    return DeviceNumber(m_devices.size() - 1);
  }

 private:
  std::mutex m_mutex;
  std::vector<std::uint64_t> m_devices;
};

}  // namespace

std::vector<SizeCandidate> duplicate_size_candidates(const PathList& paths,
                                                     progress::Stage* progress) {
  if (paths.empty()) {
    return {};
  }
  if (progress != nullptr) {
    progress->begin(kSizeScanStage, paths.size());
  }
  // Each path's record is made where it will stay if it is a candidate: the
  // candidates are then moved down over the others, with no second list.
  std::vector<SizeCandidate> found(paths.size(), SizeCandidate{.size = kNotAFile});
  pool::Reserve reserve;
  DeviceNumbers devices;
  pool::run_chunked(
      paths.size(), kScanThreads, kScanChunk,
      [&](std::size_t begin, std::size_t end) {
        platform::PathResolver resolver;
        std::optional<std::pair<std::uint64_t, DeviceNumber>> last_device;
        for (std::size_t i = begin; i < end; ++i) {
          // One call in eight is timed, until the reserve opens: enough to
          // tell a cold disk, and the clock costs a tenth of a call that
          // finds its data in memory.
          const bool timed = i % 8 == 0 && !reserve.opened();
          const auto started =
              timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
          auto meta = resolver.meta(paths[static_cast<PathIndex>(i)]);
          if (timed) {
            reserve.note(std::chrono::steady_clock::now() - started);
          }
          if (meta && meta->is_regular && meta->size != kNotAFile) {
            if (!last_device || last_device->first != meta->device) {
              last_device.emplace(meta->device, devices.number_of(meta->device));
            }
            found[i] = SizeCandidate{static_cast<PathIndex>(i), last_device->second, meta->size,
                                     mtime_ms_from_meta(*meta), meta->file_number};
          }
        }
        if (progress != nullptr) {
          progress->add(end - begin);
        }
      },
      &reserve, pool::processors());

  SizeCounts counts;
  for (const SizeCandidate& c : found) {
    if (c.size != kNotAFile) {
      counts.add(c.size);
    }
  }
  std::size_t kept = 0;
  for (const SizeCandidate& c : found) {
    if (c.size != kNotAFile && counts.count(c.size) >= 2) {
      found[kept++] = c;
    }
  }
  found.resize(kept);
  // Few candidates among many paths: the room of the rest is given back.
  if (kept < found.capacity() / 2) {
    found.shrink_to_fit();
  }
  return found;
}

}  // namespace twinsift
