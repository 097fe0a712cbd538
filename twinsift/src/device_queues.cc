#include "twinsift/src/device_queues.h"

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>

namespace twinsift {

std::vector<PathIndex> data_order(std::span<const ReadJob> jobs, std::span<const PathIndex> of,
                                  const DataPlace& place) {
  // (told, where, job): the untold first, by file number.
  std::vector<std::tuple<bool, std::uint64_t, PathIndex>> keyed;
  keyed.reserve(of.size());
  for (const PathIndex j : of) {
    const auto at = place(jobs[j]);
    keyed.emplace_back(at.has_value(), at.value_or(jobs[j].file_number), j);
  }
  std::sort(keyed.begin(), keyed.end());
  std::vector<PathIndex> order;
  order.reserve(keyed.size());
  for (const auto& [told, where, j] : keyed) {
    order.push_back(j);
  }
  return order;
}

namespace {

// The jobs `of` with `count` of them, spread over the list, put first for the
// check: files far apart in a list most often lie apart on the device too.
std::vector<PathIndex> sample_first(const std::vector<PathIndex>& of, std::size_t count) {
  std::vector<PathIndex> order;
  order.reserve(of.size());
  for (std::size_t k = 0; k < count; ++k) {
    order.push_back(of[k * of.size() / count]);
  }
  for (std::size_t i = 0, k = 0; i < of.size(); ++i) {
    if (k < count && i == k * of.size() / count) {
      ++k;
    } else {
      order.push_back(of[i]);
    }
  }
  return order;
}

}  // namespace

DeviceQueues::DeviceQueues(const PathList& paths, std::span<const ReadJob> jobs, bool whole_files,
                           DeviceKinds& kinds, std::size_t processors, DataPlace place)
    : m_jobs(jobs),
      m_place(std::move(place)),
      m_whole_files(whole_files),
      m_processors(std::max<std::size_t>(processors, 1)),
      m_left(jobs.size()) {
  // Devices are numbered from 0 by the scan, so each job goes straight to
  // its device's list, in job (list) order.
  std::vector<std::vector<PathIndex>> listed;
  for (std::size_t j = 0; j < jobs.size(); ++j) {
    const auto d = static_cast<std::size_t>(jobs[j].device);
    listed.resize(std::max(listed.size(), d + 1));
    listed[d].push_back(static_cast<PathIndex>(j));
  }
  for (std::vector<PathIndex>& of : listed) {
    if (of.empty()) {
      continue;
    }
    Device& device = m_devices.emplace_back();
    device.known = &kinds.of(jobs[of.front()].device, std::string(paths[jobs[of.front()].path]));
    if (!device.known->checked) {
      device.sampling = std::min(kSampleFiles, of.size());
      device.order = sample_first(of, device.sampling);
    } else if (in_data_order(device.known->found.kind)) {
      device.order = data_order(jobs, of, m_place);
    } else {
      device.order = std::move(of);
    }
  }
}

std::size_t DeviceQueues::depth(const Device& device) const {
  if (device.ordering) {
    return 0;
  }
  return device.sampling > 0 ? 1 : depths_of(device.known->found.kind, m_processors).small;
}

bool DeviceQueues::is_long(PathIndex job) const {
  return m_whole_files && m_jobs[job].size > kLongRead;
}

bool DeviceQueues::has_room(const Device& device) const {
  if (device.next == device.order.size() || device.in_flight >= depth(device)) {
    return false;
  }
  // While a long read is in flight or next, the long depth holds.
  return device.sampling > 0 ||
         (!is_long(device.order[device.next]) && device.long_in_flight == 0) ||
         device.in_flight < depths_of(device.known->found.kind, m_processors).long_reads;
}

DeviceQueues::Claim DeviceQueues::claim_from(std::size_t d, Clock::time_point now) {
  Device& device = m_devices[d];
  Claim claim{
      .device = d, .sample = device.sampling > 0, .kind = device.known->found.kind, .taken = now};
  const std::size_t left = device.order.size() - device.next;
  // The sample goes one file a claim.
  const std::size_t longest =
      claim.sample ? 1 : std::clamp<std::size_t>(left / (2 * depth(device)), 1, kLongestRun);
  while (claim.count < longest && device.next < device.order.size() && !claim.long_read) {
    const PathIndex j = device.order[device.next];
    if (claim.count > 0 && is_long(j)) {
      break;
    }
    claim.jobs[claim.count++] = j;
    claim.long_read = is_long(j);
    ++device.next;
  }
  m_left -= claim.count;
  ++device.in_flight;
  device.long_in_flight += claim.long_read ? 1 : 0;
  return claim;
}

void DeviceQueues::note(Device& device, const Claim& claim, const Done& done) {
  --device.in_flight;
  device.long_in_flight -= claim.long_read ? 1 : 0;
  const auto unread = claim.run().last(done.unread);
  device.order.insert(device.order.end(), unread.begin(), unread.end());
  m_left += done.unread;
  Found& found = device.known->found;
  if (!claim.sample) {
    if (found.kind == ReadKind::Memory && done.waits >= kWaitsLeavingMemory) {
      found.kind = found.waiting;
    }
    return;
  }
  if (done.reached) {
    device.waited = device.waited || done.waits > 0;
    device.took.push_back(*done.reached - claim.taken);
  }
  if (--device.sampling == 0) {
    end_check(device);
  }
}

void DeviceQueues::end_check(Device& device) {
  Found& found = device.known->found;
  if (!device.took.empty()) {
    auto median = device.took.begin() + static_cast<std::ptrdiff_t>(device.took.size() / 2);
    std::nth_element(device.took.begin(), median, device.took.end());
    found = after_check(found.kind, device.waited,
                        std::chrono::duration_cast<std::chrono::nanoseconds>(*median));
  }
  device.known->checked = true;
  // Until now the list stood in for data order.
  device.ordering = in_data_order(found.kind);
}

std::optional<DeviceQueues::Claim> DeviceQueues::take(Clock::time_point now, bool wait) {
  std::unique_lock lock(m_lock);
  for (;;) {
    if (m_left == 0) {
      return std::nullopt;
    }
    for (std::size_t n = 0; n < m_devices.size(); ++n) {
      const std::size_t d = (m_turn + n) % m_devices.size();
      if (has_room(m_devices[d])) {
        m_turn = d + 1;
        Claim claim = claim_from(d, now);
        if (m_left == 0) {
          // Every job is out: the threads waiting for one, and the caller
          // waiting to start more, can stop.
          m_slot_free.notify_all();
          m_more_wanted.notify_all();
        }
        return claim;
      }
    }
    if (!wait) {
      return std::nullopt;
    }
    m_slot_free.wait(lock);
    now = Clock::now();
  }
}

void DeviceQueues::give_back(const Claim& claim, const Done& done) {
  std::unique_lock lock(m_lock);
  Device& device = m_devices[claim.device];
  note(device, claim, done);
  if (device.ordering) {
    // The check has just found a head. Its files are put in data order
    // without the lock, a FIEMAP being an open apiece; none is in flight or
    // handed out meanwhile.
    std::vector<PathIndex> left(device.order.begin() + static_cast<std::ptrdiff_t>(device.next),
                                device.order.end());
    lock.unlock();
    left = data_order(m_jobs, left, m_place);
    lock.lock();
    device.order = std::move(left);
    device.next = 0;
    device.ordering = false;
  }
  if (claim.sample || device.known->found.kind != claim.kind || done.unread > 0 ||
      claim.long_read) {
    // The depths or the files left changed: perhaps room for many.
    m_more_wanted.notify_all();
    m_slot_free.notify_all();
  } else {
    m_slot_free.notify_one();
  }
}

std::size_t DeviceQueues::wanted_locked() const {
  std::size_t wanted = 0;
  for (const Device& device : m_devices) {
    wanted += std::min(depth(device), device.order.size() - device.next + device.in_flight);
  }
  return std::min(wanted, kMostThreads);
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
