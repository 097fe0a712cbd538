#pragma once

// The listed paths, owned in one place.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace twinsift {

// A listed path by its position in the list. Records that outlive a stage
// carry this rather than a view, so nothing can outlive the text it names.
using PathIndex = std::uint32_t;

// The text of the paths file and the paths listed in it (the paths-list
// rule: split at line feeds, trimmed, blank lines skipped, duplicates kept).
// Neither copyable nor movable: the paths view the text it holds.
class PathList {
 public:
  // Throws std::length_error for more paths than a PathIndex can number.
  explicit PathList(std::string text);
  PathList(const PathList&) = delete;
  PathList& operator=(const PathList&) = delete;

  std::size_t size() const { return m_paths.size(); }
  bool empty() const { return m_paths.empty(); }
  std::string_view operator[](PathIndex i) const { return m_paths[i]; }
  // Every path, in list order.
  const std::vector<std::string_view>& all() const { return m_paths; }

 private:
  std::string m_text;
  std::vector<std::string_view> m_paths;
};

}  // namespace twinsift
