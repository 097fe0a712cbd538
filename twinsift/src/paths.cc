#include "twinsift/src/paths.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <utility>

#include <xxhash.h>

#include "common/text.h"

namespace twinsift {

PathList::PathList(std::string text, std::uint64_t stretch) : m_text(std::move(text)) {
  m_lines.reserve(static_cast<std::size_t>(std::count(m_text.begin(), m_text.end(), '\n')) + 1);
  std::uint64_t start = 0;
  text::for_each_listed_path(m_text, [&](std::string_view path) {
    if (m_lines.size() == std::numeric_limits<PathIndex>::max()) {
      throw std::length_error("too many listed paths");
    }
    if (path.size() > stretch) {
      throw std::length_error("listed path too long");
    }
    const auto offset = static_cast<std::uint64_t>(path.data() - m_text.data());
    if (offset + path.size() - start > stretch) {
      start = offset;
      m_stretches.push_back({static_cast<PathIndex>(m_lines.size()), start});
    }
    m_lines.push_back(
        {static_cast<std::uint32_t>(offset - start), static_cast<std::uint32_t>(path.size())});
  });
}

std::uint64_t PathList::stretch_start(PathIndex i) const {
  const auto after = std::upper_bound(m_stretches.begin(), m_stretches.end(), i,
                                      [](PathIndex p, const Stretch& s) { return p < s.first; });
  return after == m_stretches.begin() ? 0 : std::prev(after)->start;
}

PathKeys::PathKeys(const PathList& paths)
    : m_paths(paths), m_slots(paths.size() + paths.size() / 4 + 16) {
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto position = static_cast<PathIndex>(i);
    const std::string_view key = paths[position];
    const std::uint32_t h = hash_key(key);
    Slot& slot = m_slots[slot_of(key, h)];
    if (slot.position != 0) {
      m_repeats.push_back({position, slot.position - 1});
    } else {
      slot = Slot{position + 1, h};
    }
  }
}

std::uint32_t PathKeys::hash_key(std::string_view key) {
  return static_cast<std::uint32_t>(XXH3_64bits(key.data(), key.size()) >> 32);
}

std::size_t PathKeys::slot_of(std::string_view key, std::uint32_t key_hash) const {
  // The hash scaled to the slots rather than masked, so that their number
  // need not be a power of two: a million paths take 10 MB, not 16.
  std::size_t i = static_cast<std::size_t>((std::uint64_t{key_hash} * m_slots.size()) >> 32);
  for (;;) {
    const Slot& slot = m_slots[i];
    if (slot.position == 0 || (slot.key_hash == key_hash && m_paths[slot.position - 1] == key)) {
      return i;
    }
    i = i + 1 == m_slots.size() ? 0 : i + 1;
  }
}

bool PathKeys::is_repeat(PathIndex position) const {
  return !m_repeats.empty() &&
         std::binary_search(
             m_repeats.begin(), m_repeats.end(), RepeatedPath{position, 0},
             [](const RepeatedPath& a, const RepeatedPath& b) { return a.position < b.position; });
}

std::optional<PathIndex> PathKeys::find(std::string_view key) const {
  // A cache saved from this list holds its keys in list order, leaving out
  // the paths that were no candidates: the next few positions are compared
  // before the index is asked, which costs a cache miss or two.
  constexpr std::size_t kLookAhead = 4;
  const std::size_t end = std::min(m_next + kLookAhead, m_paths.size());
  for (std::size_t p = m_next; p < end; ++p) {
    const auto position = static_cast<PathIndex>(p);
    if (m_paths[position] == key && !is_repeat(position)) {
      m_next = p + 1;
      return position;
    }
  }
  const Slot& slot = m_slots[slot_of(key, hash_key(key))];
  if (slot.position == 0) {
    return std::nullopt;
  }
  m_next = slot.position;
  return slot.position - 1;
}

}  // namespace twinsift
