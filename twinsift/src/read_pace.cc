#include "twinsift/src/read_pace.h"

#include <algorithm>

#include "common/pool.h"

namespace twinsift {
namespace {

using namespace std::chrono_literals;

// A read call served from memory, beside copying its bytes: a few
// microseconds, a quarter of the mark of waiting.
constexpr std::chrono::nanoseconds kCopyCall = pool::kWaitMark / 4;
// Reads told before the speed is first judged, and between judgements while
// they come from memory.
constexpr std::uint64_t kFirstReads = 16;
// Unless the first few all waited, which memory does not make them do: on a
// device each of the first reads, one at a time, costs a whole wait (on a
// share a round trip each, before the eight reads in flight that its label
// starts from).
constexpr std::uint64_t kFirstWaits = 4;
constexpr std::uint64_t kReadsBetween = 64;
// A window: a part to let the reads of the limit before end (twice the
// time a read takes, within bounds), then the part measured, extended until
// it holds enough work to judge.
constexpr ReadPace::Clock::duration kShortestSettle = 1ms;
constexpr ReadPace::Clock::duration kLongestSettle = 50ms;
constexpr ReadPace::Clock::duration kMeasure = 20ms;
// A probe to more reads in flight, and the window at one read that a probe
// from there is measured against, are measured for a tenth as long: where
// more reads pay they pay plainly, and on a disk with a head every read that
// overtakes another costs a turn. Every device that waits starts at one read
// unless its label rules a head out, so on the others the climb is how soon
// they get the reads they reward. A window still holds kEnoughFiles: where
// each read takes milliseconds, it lasts as long as it did. Through this
// machine's virtual disk, the climb from the first read to 32 took 15 ms
// with windows of 5 ms and 8 ms with these, on a run of 330 ms.
constexpr ReadPace::Clock::duration kMeasureUp = 2ms;
constexpr ReadPace::Clock::duration kLongestWindow = 500ms;
constexpr std::uint64_t kEnoughFiles = 24;
constexpr std::uint64_t kEnoughBytes = 16 << 20;
// More reads in flight must bring this much more work to be kept; fewer
// are kept when they bring at least this much of what more did.
constexpr double kWorthMore = 1.10;
constexpr double kAsGood = 1.0;
// More reads in flight that bring at least this share of their number in
// work, or this factor, show a device that serves many at once.
constexpr double kServesMany = 0.6;
constexpr double kServesAtMost = 2.0;
// A probe upwards multiplies the limit by four: few steps from one read to
// many, each a clear difference to measure. From one read, a stage of long
// streams takes two: a disk with a head pays for every read that overtakes
// another, two readers of neighbouring files overtake each other least, and
// a refused probe ends only as its files do. A stage of small files takes
// eight: with one file to a claim, the reads in flight are the next ones in
// the order the data lies, which a head serves as it passes, where two
// readers keep overtaking each other (through the device model's disk,
// eight readers of small files in physical order cost no more disk time
// than one, and two cost twice as much).
std::size_t step_up(std::size_t limit, std::size_t most, bool small_files) {
  return std::min<std::size_t>(limit == 1 ? (small_files ? 8 : 2) : limit * 4, most);
}
// Settled windows before the limit is tried again, at first and at most.
constexpr unsigned kFirstInterval = 4;
constexpr unsigned kLongestInterval = 64;

// The reads in flight to begin with once reads wait for the device: one
// where it may have a head, which is right there and a few probes from right
// elsewhere; several where the label rules a head out.
std::size_t device_start(platform::StorageKind hint, std::size_t most) {
  switch (hint) {
    case platform::StorageKind::SolidState:
    case platform::StorageKind::Network:
      return std::min<std::size_t>(8, most);
    case platform::StorageKind::Rotational:
    case platform::StorageKind::Unknown:
      break;
  }
  return 1;
}

}  // namespace

ReadPace::ReadPace(platform::StorageKind hint, std::size_t most, std::size_t processors,
                   Clock::time_point now)
    : m_label(hint),
      m_most(std::max<std::size_t>(most, 1)),
      m_processors(std::clamp<std::size_t>(processors, 1, m_most)),
      m_limit(1),
      m_due(Clock::time_point::max().time_since_epoch().count()),
      m_reads_due(kFirstWaits),
      m_device_limit(device_start(hint, m_most)) {
  // Until the first few reads tell whether they wait, they go one at a time
  // in the order the data lies (Speed::Unknown): on a disk with a head,
  // readers in flight together would have it turn once more for each that it
  // passes, and data in memory loses nothing on so few.
  m_settle = kShortestSettle;
  m_window_start = now;
}

void ReadPace::begin_stage(Clock::time_point now, bool small_files) {
  std::lock_guard lock(m_lock);
  m_small_files = small_files;
  if (speed() == Speed::Device) {
    // What was learnt holds, but reads of another kind may want another
    // limit: measure, then probe.
    m_phase = Phase::Settled;
    m_windows_settled = m_settled_interval - 1;
    start_window(now, true);
  }
}

void ReadPace::Tally::note_read(Clock::duration elapsed, std::size_t n) {
  ++reads;
  bytes += n;
  read_ns += static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  slow += pool::waited_for_device(elapsed, n) ? 1 : 0;
}

void ReadPace::add(const Tally& tally) {
  m_reads.fetch_add(tally.reads, std::memory_order_relaxed);
  m_slow.fetch_add(tally.slow, std::memory_order_relaxed);
  m_bytes.fetch_add(tally.bytes, std::memory_order_relaxed);
  m_read_ns.fetch_add(tally.read_ns, std::memory_order_relaxed);
  m_files.fetch_add(tally.files, std::memory_order_relaxed);
}

bool ReadPace::tick(Clock::time_point now) {
  if (m_reads.load(std::memory_order_relaxed) < m_reads_due.load(std::memory_order_relaxed) &&
      now.time_since_epoch().count() < m_due.load(std::memory_order_relaxed)) {
    return false;
  }
  std::lock_guard lock(m_lock);
  const std::size_t before = limit();
  const std::uint64_t reads = m_reads.load(std::memory_order_relaxed);
  const std::uint64_t slow = m_slow.load(std::memory_order_relaxed);
  const bool paced = speed() == Speed::Device;
  if (!paced) {
    if (reads >= m_reads_due.load(std::memory_order_relaxed)) {
      const std::uint64_t told = reads - m_reads_start;
      const std::uint64_t waited = slow - m_slow_start;
      if (speed() == Speed::Unknown && told < kFirstReads && waited < told) {
        m_reads_due.store(m_reads_start + kFirstReads, std::memory_order_relaxed);
        return false;
      }
      m_reads_due.store(reads + kReadsBetween, std::memory_order_relaxed);
      // The first reads, one at a time in the order the data lies, are
      // judged as a window's are: a virtual disk whose host reads ahead
      // answers them under the mark of waiting, yet many times slower than
      // memory, and taken for memory it would get a thread per processor in
      // list order, each with a long run, until those reads waited. Reads
      // from memory on many threads are a device's only when a quarter of
      // them waited, more than threads put aside now and then account for.
      const bool device =
          speed() == Speed::Unknown
              ? still_waits(told, waited,
                            m_read_ns.load(std::memory_order_relaxed) - m_read_ns_start,
                            m_bytes.load(std::memory_order_relaxed) - m_bytes_start)
              : waited >= 4 && waited * 4 >= told;
      if (set_speed(device)) {
        // The first window at the device's pace is a probe as soon as it
        // has measured a reference.
        m_phase = Phase::Settled;
        m_windows_settled = m_settled_interval - 1;
        start_window(now, true);
      } else {
        m_reads_start = reads;
        m_slow_start = slow;
      }
    }
    return limit() != before;
  }
  if (now.time_since_epoch().count() < m_due.load(std::memory_order_relaxed)) {
    return false;
  }
  if (!m_measuring) {
    start_window(now, false);
    return false;
  }
  const std::uint64_t bytes = m_bytes.load(std::memory_order_relaxed) - m_bytes_start;
  const std::uint64_t files = m_files.load(std::memory_order_relaxed) - m_files_start;
  const auto elapsed = now - m_window_start;
  if (files < kEnoughFiles && bytes < kEnoughBytes && elapsed < kLongestWindow) {
    m_due.store((now + measure()).time_since_epoch().count(), std::memory_order_relaxed);
    return false;
  }
  const std::uint64_t told = reads - m_reads_start;
  const std::uint64_t read_ns = m_read_ns.load(std::memory_order_relaxed) - m_read_ns_start;
  const auto elapsed_ns = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
  if (2 * read_ns > 3 * limit() * elapsed_ns) {
    // Reads were in flight for more than one and a half times the time the
    // limit allows: the window still holds reads from before it, the claims
    // of a larger limit running to their ends or a long file's tally.
    // Measure afresh. A probe down halves the limit, so the claims of the
    // limit before fill at most twice its time: a bound of twice would take
    // them for the probe's. At a steady limit, this machine's virtual disk
    // kept reads in flight for 0.85 to 1.1 times the time allowed, 1.4 at
    // most as a stage's last long files told.
    start_window(now, false);
    return false;
  }
  if (told > 0) {
    m_settle = std::clamp<Clock::duration>(2 * std::chrono::nanoseconds(read_ns / told),
                                           kShortestSettle, kLongestSettle);
  }
  if (!set_speed(still_waits(told, slow - m_slow_start, read_ns, bytes))) {
    // The data came from memory after all.
    m_reads_due.store(reads + kReadsBetween, std::memory_order_relaxed);
    m_reads_start = reads;
    m_slow_start = slow;
    return limit() != before;
  }
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const bool settle = judge_window(static_cast<double>(bytes + files * kFileWork) / seconds);
  start_window(now, settle);
  return limit() != before;
}

// Whether a window's reads, on a device that has made reads wait, still
// did. Reads of small files that lie close together come partly from what
// the system read ahead for their neighbours, and a virtual disk may answer
// from its host's memory what the host read ahead in that order: most such
// reads finish under the mark of waiting, yet each takes many times a copy
// from memory, and only in that order. So the device counts as out of the
// way only when nearly every read came in under the mark and all of them
// together took no longer than copies do.
bool ReadPace::still_waits(std::uint64_t reads, std::uint64_t slow, std::uint64_t read_ns,
                           std::uint64_t bytes) {
  const auto copies = static_cast<std::int64_t>(reads) * kCopyCall + pool::copy_time(bytes);
  return (slow >= 1 && slow * 16 >= reads) || static_cast<std::int64_t>(read_ns) > copies.count();
}

// Reads wait for a device, or come from memory: the limit that follows.
bool ReadPace::set_speed(bool waited) {
  if (waited) {
    set_limit(m_device_limit);
    m_speed.store(Speed::Device, std::memory_order_relaxed);
  } else {
    m_speed.store(Speed::Memory, std::memory_order_relaxed);
    m_limit.store(m_processors, std::memory_order_relaxed);
    m_due.store(Clock::time_point::max().time_since_epoch().count(), std::memory_order_relaxed);
  }
  return waited;
}

// Takes in a window's work per second; gives whether the next window starts
// on a changed limit.
bool ReadPace::judge_window(double rate) {
  const std::size_t now = limit();
  switch (m_phase) {
    case Phase::Settled:
      m_reference = rate;
      if (++m_windows_settled < m_settled_interval) {
        return false;
      }
      m_windows_settled = 0;
      m_climbed = false;
      m_before = now;
      if (m_probe_up_next && now < m_most) {
        m_phase = Phase::ProbeUp;
        set_limit(step_up(now, m_most, m_small_files));
      } else if (now > 1) {
        m_phase = Phase::ProbeDown;
        set_limit(now / 2);
      }
      m_probe_up_next = !m_probe_up_next;
      return m_phase != Phase::Settled;
    case Phase::ProbeUp:
      if (rate >= m_reference * kWorthMore) {
        // A device whose work grows by most of what the reads in flight
        // grew serves many at once: straight to the most, and the probes
        // down find where it stops paying.
        const double grown = static_cast<double>(now) / static_cast<double>(m_before);
        const bool many =
            rate >= m_reference * std::min(1 + kServesMany * (grown - 1), kServesAtMost);
        m_reference = rate;
        m_before = now;
        m_settled_interval = kFirstInterval;
        m_climbed = true;
        if (now < m_most && many) {
          // Its first window there is not judged against the limit before:
          // it holds the start of all the reads added at once, which
          // through this machine's virtual disk brought less than the limit
          // before did, where the windows after it brought a fifth more.
          // The probes down, each judged against windows on both sides,
          // find where more reads stop paying.
          set_limit(m_most);
          m_phase = Phase::Settled;
          m_windows_settled = 0;
          return true;
        }
        if (now < m_most) {
          set_limit(step_up(now, m_most, m_small_files));
          return true;
        }
        m_phase = Phase::Settled;
        return false;
      }
      // Back to where it was, and then the other way unless it came up from
      // there.
      set_limit(m_before);
      if (m_before == 1 && rate < m_reference) {
        // More reads brought less than one: a head, which stays. Each try
        // costs turns, so the next waits the longest.
        m_phase = Phase::Settled;
        m_settled_interval = kLongestInterval;
        return true;
      }
      if (!m_climbed && m_before > 1) {
        m_phase = Phase::ProbeDown;
        set_limit(m_before / 2);
        return true;
      }
      break;
    case Phase::ProbeDown:
      set_limit(m_before);
      if (rate >= m_reference * kAsGood) {
        // As good as the window before; but the work a stage gets done per
        // second may rise as it goes on (a host's read-ahead warming to
        // the order of the reads), which favours whatever is measured
        // later. The limit before is measured once more, and the probe is
        // judged against both windows around it.
        m_probe_rate = rate;
        m_phase = Phase::Confirm;
        return true;
      }
      break;
    case Phase::Confirm:
      if (m_probe_rate >= (m_reference + rate) / 2 * kAsGood) {
        m_reference = std::max(m_probe_rate, (m_reference + rate) / 2);
        m_before = now / 2;
        m_settled_interval = kFirstInterval;
        if (m_before > 1) {
          m_phase = Phase::ProbeDown;
          set_limit(m_before / 2);
        } else {
          m_phase = Phase::Settled;
          set_limit(1);
        }
        return true;
      }
      break;
  }
  // Tried both ways and it held: try again later.
  m_phase = Phase::Settled;
  m_settled_interval = std::min(m_settled_interval * 2, kLongestInterval);
  return true;
}

void ReadPace::set_limit(std::size_t limit) {
  m_device_limit = limit;
  m_limit.store(limit, std::memory_order_relaxed);
}

// A window starts: with a part to settle in first, or measured from `now`.
void ReadPace::start_window(Clock::time_point now, bool settle) {
  m_measuring = !settle;
  m_window_start = now;
  m_bytes_start = m_bytes.load(std::memory_order_relaxed);
  m_files_start = m_files.load(std::memory_order_relaxed);
  m_reads_start = m_reads.load(std::memory_order_relaxed);
  m_slow_start = m_slow.load(std::memory_order_relaxed);
  m_read_ns_start = m_read_ns.load(std::memory_order_relaxed);
  m_due.store((now + (settle ? m_settle : measure())).time_since_epoch().count(),
              std::memory_order_relaxed);
}

ReadPace::Clock::duration ReadPace::measure() const {
  // The last settled window before a probe is the probe's reference.
  const bool short_window =
      m_phase == Phase::ProbeUp ||
      (m_phase == Phase::Settled && limit() == 1 && m_windows_settled + 1 >= m_settled_interval);
  return short_window ? kMeasureUp : kMeasure;
}

DevicePaces::DevicePaces() : DevicePaces(kMostReads, pool::processors()) {}

ReadPace& DevicePaces::of(DeviceNumber device, const std::string& path, bool small_files) {
  const auto now = ReadPace::Clock::now();
  for (auto& [known, pace] : m_paces) {
    if (known == device) {
      pace->begin_stage(now, small_files);
      return *pace;
    }
  }
  m_paces.emplace_back(device,
                       std::make_unique<ReadPace>(m_label(path), m_most, m_processors, now));
  ReadPace& pace = *m_paces.back().second;
  pace.begin_stage(now, small_files);
  return pace;
}

}  // namespace twinsift
