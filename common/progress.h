#pragma once

// How far a run has come, for a status line at a terminal. Worker threads
// count what they finish; a display may read the counts at any time.

#include <atomic>
#include <cstdint>

namespace progress {

// One stage of a run: its name, and files and bytes done out of a total
// (0 when not known). Every access is relaxed: the figures are for people.
struct Stage {
  std::atomic<const char*> name{""};
  std::atomic<std::uint64_t> files_total{0};
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> bytes_total{0};
  std::atomic<std::uint64_t> bytes_done{0};

  // Starts counting a new stage from zero.
  void begin(const char* stage_name, std::uint64_t files, std::uint64_t bytes = 0) {
    files_done.store(0, std::memory_order_relaxed);
    bytes_done.store(0, std::memory_order_relaxed);
    files_total.store(files, std::memory_order_relaxed);
    bytes_total.store(bytes, std::memory_order_relaxed);
    name.store(stage_name, std::memory_order_relaxed);
  }
  void add(std::uint64_t files, std::uint64_t bytes = 0) {
    files_done.fetch_add(files, std::memory_order_relaxed);
    if (bytes != 0) {
      bytes_done.fetch_add(bytes, std::memory_order_relaxed);
    }
  }
};

}  // namespace progress
