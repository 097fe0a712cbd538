#pragma once

// Entry tables written with path texts, for the twinsift tests.

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "twinsift/src/entry_table.h"
#include "twinsift/src/paths.h"

namespace twinsift {

// A table for `paths` holding `entries`, each under a listed text; throws
// std::invalid_argument for a text that is not listed.
inline EntryTable table_of(const PathList& paths,
                           std::initializer_list<std::pair<std::string_view, CacheEntry>> entries) {
  PathKeys keys(paths);
  EntryTable table(paths.size(), keys.repeats());
  for (const auto& [key, entry] : entries) {
    const auto at = keys.find(key);
    if (!at) {
      throw std::invalid_argument("not listed: " + std::string(key));
    }
    table.store(*at, entry.size, entry.mtime_ms, entry.hash);
  }
  return table;
}

}  // namespace twinsift
