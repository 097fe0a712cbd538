#pragma once

// The listed paths, owned in one place, and their texts as keys.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace twinsift {

// A listed path by its position in the list. Records that outlive a stage
// carry this rather than a view, so nothing can outlive the text it names.
using PathIndex = std::uint32_t;

// The text of the paths file and the paths listed in it (the paths-list
// rule: split at line feeds, trimmed, blank lines skipped, duplicates kept).
// Each path is an 8-byte place in the text it holds. Neither copyable nor
// movable: a run has one list, which every other record names paths in.
class PathList {
 public:
  // Throws std::length_error for more paths than a PathIndex can number, or
  // a path of 4 GiB or more. `stretch` is the furthest a path's place may lie
  // from the start of its stretch of the text; only tests make it smaller.
  explicit PathList(std::string text, std::uint64_t stretch = kStretch);
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;

  std::size_t size() const { return m_lines.size(); }
  bool empty() const { return m_lines.empty(); }
  // Asks the processor to bring path `i`'s text into its caches, for a
  // caller about to visit paths in an order the text does not have.
  void prefetch(PathIndex i) const {
    const std::string_view text = (*this)[i];
    __builtin_prefetch(text.data());
    __builtin_prefetch(text.data() + text.size() - 1);
  }
  std::string_view operator[](PathIndex i) const {
    const Line& line = m_lines[i];
    return {m_text.data() + (m_stretches.empty() ? 0 : stretch_start(i)) + line.offset, line.size};
  }

 private:
  static constexpr std::uint64_t kStretch = 0xFFFFFFFFu;
  struct Line {
    std::uint32_t offset = 0;  // from the start of its stretch
    std::uint32_t size = 0;
  };
  // From path `first` on, offsets count from `start` (a text over 4 GiB).
  struct Stretch {
    PathIndex first = 0;
    std::uint64_t start = 0;
  };
  std::uint64_t stretch_start(PathIndex i) const;

  std::string m_text;
  std::vector<Line> m_lines;
  std::vector<Stretch> m_stretches;
};

// A position whose text an earlier position of the list has already.
struct RepeatedPath {
  PathIndex position = 0;
  PathIndex first = 0;  // where the text is listed first
  friend bool operator==(const RepeatedPath&, const RepeatedPath&) = default;
};

// The listed texts as exact keys (no case folding, no separator rules): each
// text by the position where it is first listed. An index of 8 bytes a slot,
// a quarter more slots than paths; it lives as long as the keys are looked
// up.
// Look-ups remember where the last one ended, so one PathKeys serves one
// thread.
class PathKeys {
 public:
  explicit PathKeys(const PathList& paths);
  PathKeys(const PathKeys&) = delete;
  PathKeys& operator=(const PathKeys&) = delete;

  // Where `key` is listed first; nothing when it is not listed. Keys asked
  // for in list order, a few paths apart at most, cost no index look-up.
  std::optional<PathIndex> find(std::string_view key) const;
  // Every position that repeats an earlier one, in list order.
  const std::vector<RepeatedPath>& repeats() const { return m_repeats; }
  // Gives the repeats up, for a record that outlives the index.
  std::vector<RepeatedPath> take_repeats() { return std::move(m_repeats); }

 private:
  struct Slot {
    std::uint32_t position = 0;  // + 1; 0: empty
    std::uint32_t key_hash = 0;
  };
  static std::uint32_t hash_key(std::string_view key);
  bool is_repeat(PathIndex position) const;
  // The slot holding `key`, or the empty slot where it would go.
  std::size_t slot_of(std::string_view key, std::uint32_t key_hash) const;

  const PathList& m_paths;
  std::vector<Slot> m_slots;
  std::vector<RepeatedPath> m_repeats;
  // Where the next key is likely listed; a hint only, never a result.
  mutable std::size_t m_next = 0;
};

}  // namespace twinsift
