#include "twinsift/src/device_queues.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <utility>

#include "common/files.h"

namespace twinsift {
namespace {

// A job and the number that places it.
struct Place {
  std::uint64_t number = 0;
  PathIndex job = 0;
};

// Sorts `places`, given in job order, by number, keeping job order among
// equals: a radix sort, one pass per kDigitBits in which the numbers differ.
// Over the 200,000 jobs of a run of small files a comparison sort took
// about 12 ms before the first read, this about 4.
void sort_by_number(std::vector<Place>& places) {
  constexpr unsigned kDigitBits = 11;
  constexpr std::size_t kDigits = std::size_t{1} << kDigitBits;
  std::uint64_t low = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t high = 0;
  for (const Place& place : places) {
    low = std::min(low, place.number);
    high = std::max(high, place.number);
  }
  const std::uint64_t span = high - low;
  std::vector<Place> sorted;
  for (unsigned shift = 0; shift < 64 && (span >> shift) != 0; shift += kDigitBits) {
    auto digit = [&](const Place& place) {
      return static_cast<std::size_t>(((place.number - low) >> shift) & (kDigits - 1));
    };
    std::vector<std::size_t> next(kDigits + 1, 0);
    for (const Place& place : places) {
      ++next[digit(place) + 1];
    }
    std::partial_sum(next.begin(), next.end(), next.begin());
    sorted.resize(places.size());
    for (const Place& place : places) {
      sorted[next[digit(place)]++] = place;
    }
    places.swap(sorted);
  }
}

// A device's jobs in the order of their file numbers, list order among
// equals. With `ask`, where the metadata left the numbers untold, each is
// asked of the system, an open apiece: worth it on a disk with a head, where
// reading out of order costs a move per file, and little elsewhere.
std::vector<PathIndex> placed_order(const PathList& paths, std::span<const ReadJob> jobs,
                                    const std::vector<PathIndex>& listed, bool ask) {
  std::vector<Place> places;
  places.reserve(listed.size());
  for (const PathIndex j : listed) {
    const ReadJob& job = jobs[j];
    places.push_back(
        {ask ? platform::file_number(std::string(paths[job.path])) : job.file_number, j});
  }
  sort_by_number(places);
  std::vector<PathIndex> placed(places.size());
  for (std::size_t i = 0; i < places.size(); ++i) {
    placed[i] = places[i].job;
  }
  return placed;
}

}  // namespace

DeviceQueues::DeviceQueues(const PathList& paths, std::span<const ReadJob> jobs, bool small_files,
                           DevicePaces& paces)
    : m_taken(jobs.size(), false),
      m_small_files(small_files),
      m_most(std::max<std::size_t>(paces.most(), 1)),
      m_left(jobs.size()) {
  // Devices are numbered from 0 by the scan, so each job goes straight to
  // its device's list, in job order.
  std::vector<std::size_t> count;
  for (const ReadJob& job : jobs) {
    const auto d = static_cast<std::size_t>(job.device);
    count.resize(std::max(count.size(), d + 1));
    ++count[d];
  }
  std::vector<Device> by_number(count.size());
  for (std::size_t d = 0; d < count.size(); ++d) {
    by_number[d].listed.reserve(count[d]);
  }
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    by_number[static_cast<std::size_t>(jobs[j].device)].listed.push_back(static_cast<PathIndex>(j));
  }
  for (Device& device : by_number) {
    if (device.listed.empty()) {
      continue;
    }
    device.left = device.listed.size();
    const ReadJob& first = jobs[device.listed.front()];
    device.pace = &paces.of(first.device, std::string(paths[first.path]), small_files);
    const bool told = std::any_of(device.listed.begin(), device.listed.end(),
                                  [&](PathIndex j) { return jobs[j].file_number != 0; });
    const bool ask = !told && device.pace->label() == platform::StorageKind::Rotational;
    device.placed = placed_order(paths, jobs, device.listed, ask);
    m_devices.push_back(std::move(device));
  }
}

// A run from device `d`, which has jobs left: in the order its pace asks
// for, skipping the jobs the other order handed out.
DeviceQueues::Claim DeviceQueues::claim_from(std::size_t d) {
  Device& device = m_devices[d];
  const ReadPace& pace = *device.pace;
  const bool by_place = pace.follow_placement();
  const std::vector<PathIndex>& order = by_place ? device.placed : device.listed;
  std::size_t& next = by_place ? device.next_placed : device.next_listed;
  const std::size_t longest = m_small_files && pace.memory_speed() ? kLongestRun : 1;
  Claim claim;
  claim.device = d;
  for (; next < order.size() && claim.count < longest; ++next) {
    const std::size_t j = order[next];
    if (!m_taken[j]) {
      m_taken[j] = true;
      claim.jobs[claim.count++] = j;
    }
  }
  device.left -= claim.count;
  m_left -= claim.count;
  ++device.in_flight;
  return claim;
}

std::optional<DeviceQueues::Claim> DeviceQueues::take(const Claim* finished) {
  std::unique_lock lock(m_lock);
  // The finished claim's room goes to this thread's next one, or is there
  // for the next thread that looks: no one waiting need be woken for it.
  if (finished != nullptr) {
    --m_devices[finished->device].in_flight;
  }
  for (;;) {
    if (m_left == 0) {
      return std::nullopt;
    }
    for (std::size_t n = 0; n < m_devices.size(); ++n) {
      const std::size_t d = (m_turn + n) % m_devices.size();
      const Device& device = m_devices[d];
      if (device.left > 0 && device.in_flight < device.pace->limit()) {
        Claim claim = claim_from(d);
        m_turn = d + 1;
        if (m_left == 0) {
          // Every job is out: the threads waiting for one, and the caller
          // waiting to start more, can stop.
          m_slot_free.notify_all();
          m_more_wanted.notify_all();
        }
        return claim;
      }
    }
    m_slot_free.wait(lock);
  }
}

void DeviceQueues::changed() {
  // Taken so that no thread misses the news between its look and its wait.
  std::lock_guard lock(m_lock);
  m_slot_free.notify_all();
  m_more_wanted.notify_all();
}

std::size_t DeviceQueues::left(const Claim& claim) const {
  std::lock_guard lock(m_lock);
  return m_devices[claim.device].left;
}

std::size_t DeviceQueues::wanted_locked() const {
  std::size_t wanted = 0;
  for (const Device& device : m_devices) {
    wanted += std::min(device.pace->limit(), device.left);
  }
  return std::min(wanted, m_most);
}

std::size_t DeviceQueues::wanted() const {
  std::lock_guard lock(m_lock);
  return wanted_locked();
}

std::size_t DeviceQueues::wait_for_more(std::size_t threads) {
  std::unique_lock lock(m_lock);
  std::size_t wanted = 0;
  m_more_wanted.wait(lock, [&] {
    wanted = wanted_locked();
    return m_left == 0 || wanted > threads;
  });
  return m_left == 0 ? 0 : wanted;
}

}  // namespace twinsift
