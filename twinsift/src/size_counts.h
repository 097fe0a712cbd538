#pragma once

// How many files have each size, for the scan, which keeps the sizes that
// are shared; and which files have each size, for the first-block reads,
// which read on through files whose size few share and learn when the last
// of a size is in.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

namespace twinsift {

// No file has this size: it marks an empty slot here, and the scan's paths
// that are no candidates.
inline constexpr std::uint64_t kNotAFile = std::numeric_limits<std::uint64_t>::max();

// Open addressing on the size, which is spread well enough by a
// multiplication. It grows with the sizes seen: many files often share few
// sizes, and memory not needed is memory not touched. Counting is for one
// thread; once counted, any number may look up.
class SizeCounts {
 public:
  void add(std::uint64_t size) {
    if ((m_used + 1) * 4 > m_slots.size() * 3) {
      grow();
    }
    Slot& s = slot(size);
    m_used += s.count == 0 ? 1 : 0;
    ++s.count;
  }
  std::uint32_t count(std::uint64_t size) const {
    return m_slots.empty() ? 0 : m_slots[find(size)].count;
  }
  // Where a size counted is kept: a number below places(), the same for
  // every file of that size, for tables beside this one. Stable once
  // counting is over.
  std::size_t place(std::uint64_t size) const { return find(size); }
  std::size_t places() const { return m_slots.size(); }

 private:
  struct Slot {
    std::uint64_t size = kNotAFile;
    std::uint32_t count = 0;
  };
  std::size_t find(std::uint64_t size) const {
    const std::size_t mask = m_slots.size() - 1;
    std::size_t i = static_cast<std::size_t>((size * 0x9E3779B97F4A7C15ULL) >> 20) & mask;
    while (m_slots[i].size != size && m_slots[i].size != kNotAFile) {
      i = (i + 1) & mask;
    }
    return i;
  }
  Slot& slot(std::uint64_t size) {
    Slot& s = m_slots[find(size)];
    s.size = size;
    return s;
  }
  void grow() {
    std::vector<Slot> old(std::max<std::size_t>(m_slots.size() * 2, 1024));
    old.swap(m_slots);
    for (const Slot& s : old) {
      if (s.count != 0) {
        m_slots[find(s.size)] = s;
      }
    }
  }
  std::vector<Slot> m_slots;
  std::size_t m_used = 0;
};

// Files numbered from 0, by size, each size counting down the files of it
// still to come. Built by one thread; any number may then tell of files.
class SizeGroups {
 public:
  SizeGroups() = default;

  // Files 0 to count - 1, file j of size size_of(j); kNotAFile puts it in
  // no group.
  template <class SizeOf>
  SizeGroups(std::size_t count, SizeOf size_of) {
    SizeCounts counts;
    for (std::size_t j = 0; j < count; ++j) {
      if (const std::uint64_t size = size_of(j); size != kNotAFile) {
        counts.add(size);
      }
    }
    if (counts.places() == 0) {
      return;
    }
    // Each size's files together, in file order: a count per place, then
    // where each place's files start.
    m_group_of.assign(count, kNone);
    m_start.assign(counts.places() + 1, 0);
    for (std::size_t j = 0; j < count; ++j) {
      if (const std::uint64_t size = size_of(j); size != kNotAFile) {
        const std::size_t place = counts.place(size);
        m_group_of[j] = static_cast<std::uint32_t>(place);
        ++m_start[place + 1];
      }
    }
    for (std::size_t p = 0; p < counts.places(); ++p) {
      m_start[p + 1] += m_start[p];
    }
    m_files.resize(m_start.back());
    std::vector<std::uint32_t> next(m_start.begin(), m_start.end() - 1);
    for (std::size_t j = 0; j < count; ++j) {
      if (m_group_of[j] != kNone) {
        m_files[next[m_group_of[j]]++] = static_cast<std::uint32_t>(j);
      }
    }
    m_to_come = std::vector<std::atomic<std::uint32_t>>(counts.places());
    for (std::size_t p = 0; p < counts.places(); ++p) {
      m_to_come[p].store(m_start[p + 1] - m_start[p], std::memory_order_relaxed);
    }
  }

  // How many files have file j's size, j among them; 0 for one in no group.
  std::size_t count(std::size_t j) const {
    if (m_group_of.empty() || m_group_of[j] == kNone) {
      return 0;
    }
    return m_start[m_group_of[j] + 1] - m_start[m_group_of[j]];
  }

  // File j is done with: its size's files, in file order, when it was the
  // last of them; else nothing. What the threads that told of the others
  // did before is seen by the thread given them.
  std::span<const std::uint32_t> done(std::size_t j) {
    if (m_group_of.empty() || m_group_of[j] == kNone) {
      return {};
    }
    const std::uint32_t place = m_group_of[j];
    if (m_to_come[place].fetch_sub(1, std::memory_order_acq_rel) != 1) {
      return {};
    }
    return std::span(m_files).subspan(m_start[place], m_start[place + 1] - m_start[place]);
  }

 private:
  static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> m_group_of;  // per file: its size's place, or kNone
  std::vector<std::uint32_t> m_start;     // per place: where its files start in m_files
  std::vector<std::uint32_t> m_files;
  std::vector<std::atomic<std::uint32_t>> m_to_come;  // per place
};

}  // namespace twinsift
