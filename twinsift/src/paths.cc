#include "twinsift/src/paths.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "common/text.h"

namespace twinsift {

PathList::PathList(std::string text)
    : m_text(std::move(text)), m_paths(text::split_paths_list(m_text)) {
  if (m_paths.size() > std::numeric_limits<PathIndex>::max()) {
    throw std::length_error("too many listed paths");
  }
}

}  // namespace twinsift
