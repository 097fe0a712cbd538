#pragma once

// How many files have each size: for the scan, which keeps the sizes that
// are shared, and for the first-block reads, which read on through files
// whose size few share.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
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

}  // namespace twinsift
