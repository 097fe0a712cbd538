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

// `count` of the jobs `of`, spread over them in the order of their file
// numbers and given in that order: on a disk with a head, one sweep of short
// seeks. Each is found by selection, not by sorting them all: sorting
// 200,000 files by number took a tenth of a run from memory.
std::vector<PathIndex> spread_by_number(std::span<const ReadJob> jobs,
                                        std::span<const PathIndex> of, std::size_t count) {
  std::vector<std::pair<std::uint64_t, PathIndex>> by_number;
  by_number.reserve(of.size());
  for (const PathIndex j : of) {
    by_number.emplace_back(jobs[j].file_number, j);
  }
  count = std::min(count, of.size());
  std::vector<PathIndex> spread;
  auto from = by_number.begin();
  for (std::size_t k = 0; k < count; ++k) {
    const auto at = by_number.begin() + static_cast<std::ptrdiff_t>(k * of.size() / count);
    std::nth_element(from, at, by_number.end());
    spread.push_back(at->second);
    from = at + 1;
  }
  return spread;
}

}  // namespace

DeviceQueues::DeviceQueues(const PathList& paths, std::span<const ReadJob> jobs, bool whole_files,
                           DeviceKinds& kinds, std::size_t processors, DataPlace place)
    : m_jobs(jobs),
      m_place(std::move(place)),
      m_whole_files(whole_files),
      m_processors(std::max<std::size_t>(processors, 1)),
      m_taken(jobs.size(), false),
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
    device.left = of.size();
    if (!device.known->checked) {
      device.step = Step::Sample;
      device.sample = spread_by_number(jobs, of, kSampleFiles);
    }
    const bool by_data = device.known->checked && in_data_order(device.known->found.kind);
    device.order = by_data ? data_order(jobs, of, m_place) : std::move(of);
  }
}

std::size_t DeviceQueues::depth(const Device& device) const {
  switch (device.step) {
    case Step::Sample:
      return device.next_sample < device.sample.size() ? 1 : 0;
    case Step::Ordering:
      return 0;
    case Step::Done:
      break;
  }
  return depths_of(device.known->found.kind, m_processors).small;
}

std::optional<PathIndex> DeviceQueues::next_job(Device& device) {
  if (device.step == Step::Sample) {
    if (device.next_sample == device.sample.size()) {
      return std::nullopt;
    }
    return device.sample[device.next_sample];
  }
  while (device.next < device.order.size() && m_taken[device.order[device.next]]) {
    ++device.next;
  }
  if (device.next == device.order.size()) {
    return std::nullopt;
  }
  return device.order[device.next];
}

bool DeviceQueues::is_long(PathIndex job) const {
  return m_whole_files && m_jobs[job].size > kLongRead;
}

bool DeviceQueues::has_room(Device& device) {
  const std::optional<PathIndex> next = next_job(device);
  if (!next || device.in_flight >= depth(device)) {
    return false;
  }
  // While a long read is in flight or next, the long depth holds.
  return device.step != Step::Done || (!is_long(*next) && device.long_in_flight == 0) ||
         device.in_flight < depths_of(device.known->found.kind, m_processors).long_reads;
}

DeviceQueues::Claim DeviceQueues::claim_from(std::size_t d, Clock::time_point now) {
  Device& device = m_devices[d];
  Claim claim;
  claim.device = d;
  claim.taken = now;
  // The sample goes one file a claim.
  const std::size_t longest =
      device.step == Step::Done
          ? std::clamp<std::size_t>(device.left / (2 * depth(device)), 1, kLongestRun)
          : 1;
  for (std::optional<PathIndex> j = next_job(device);
       j && claim.count < longest && (claim.count == 0 || !is_long(*j)); j = next_job(device)) {
    m_taken[*j] = true;
    claim.jobs[claim.count++] = *j;
    claim.long_read = is_long(*j);
    if (device.step == Step::Sample) {
      ++device.next_sample;
      claim.sample = true;
    }
    if (claim.long_read) {
      break;
    }
  }
  device.left -= claim.count;
  m_left -= claim.count;
  ++device.in_flight;
  device.long_in_flight += claim.long_read ? 1 : 0;
  return claim;
}

void DeviceQueues::note(Device& device, const Claim& claim, const Done& done) {
  --device.in_flight;
  device.long_in_flight -= claim.long_read ? 1 : 0;
  if (done.unread > 0) {
    // Out again, from wherever they now stand in the order.
    for (const std::size_t j : claim.run().last(done.unread)) {
      m_taken[j] = false;
    }
    device.left += done.unread;
    m_left += done.unread;
    device.next = 0;
  }
  Found& found = device.known->found;
  if (device.step == Step::Done) {
    if (found.kind == ReadKind::Memory && done.waits >= kWaitsLeavingMemory &&
        found.waiting != ReadKind::Memory) {
      found.kind = found.waiting;
      device.next = 0;
      device.step = in_data_order(found.kind) ? Step::Ordering : Step::Done;
    }
    return;
  }
  if (device.step != Step::Sample) {
    return;
  }
  if (done.reached) {
    device.waited = device.waited || done.waits > 0;
    device.took.push_back(*done.reached - claim.taken);
  }
  if (++device.sampled == device.sample.size()) {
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
  device.step = in_data_order(found.kind) ? Step::Ordering : Step::Done;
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
  const Step step = device.step;
  const ReadKind kind = device.known->found.kind;
  note(device, claim, done);
  // The call that found the device to have a head (by its check, or as
  // memory that waits) puts its files in data order, without the lock, a
  // FIEMAP being an open apiece; again if a claim handed files back
  // meanwhile (none is taken while they are ordered).
  const bool orders = step != Step::Ordering;
  while (orders && device.step == Step::Ordering) {
    std::vector<PathIndex> left;
    for (std::size_t i = device.next; i < device.order.size(); ++i) {
      if (!m_taken[device.order[i]]) {
        left.push_back(device.order[i]);
      }
    }
    lock.unlock();
    std::vector<PathIndex> order = data_order(m_jobs, left, m_place);
    lock.lock();
    if (device.left == left.size()) {
      device.order = std::move(order);
      device.next = 0;
      device.step = Step::Done;
    }
  }
  if (device.step != step || device.known->found.kind != kind || done.unread > 0 ||
      claim.long_read) {
    // The depths or the files left changed: perhaps room for many.
    m_more_wanted.notify_all();
    m_slot_free.notify_all();
  } else {
    m_slot_free.notify_one();
  }
}

ReadKind DeviceQueues::kind(const Claim& claim) const {
  std::lock_guard lock(m_lock);
  return m_devices[claim.device].known->found.kind;
}

std::size_t DeviceQueues::wanted_locked() const {
  std::size_t wanted = 0;
  for (const Device& device : m_devices) {
    wanted += std::min(depth(device), device.left + device.in_flight);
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
