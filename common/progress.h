#pragma once

// How far a run has come, for a status line at a terminal. Worker threads
// count what they finish; a display may read the counts at any time.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>

namespace progress {

// A stage's figures as read at one moment, and how long it had run by then.
struct Figures {
  std::string_view name;
  std::uint64_t files_done = 0;
  std::uint64_t files_total = 0;
  std::uint64_t bytes_done = 0;
  std::uint64_t bytes_total = 0;
  double seconds = 0;
};

// One stage of a run: its name, and files and bytes done out of a total
// (0 when not known). Every access is relaxed: the figures are for people.
struct Stage {
  using Clock = std::chrono::steady_clock;

  std::atomic<const char*> name{""};
  std::atomic<std::uint64_t> files_total{0};
  std::atomic<std::uint64_t> files_done{0};
  std::atomic<std::uint64_t> bytes_total{0};
  std::atomic<std::uint64_t> bytes_done{0};
  // When the stage began, in Clock ticks.
  std::atomic<Clock::rep> started{Clock::now().time_since_epoch().count()};

  // Starts counting a new stage from zero.
  void begin(const char* stage_name, std::uint64_t files, std::uint64_t bytes = 0) {
    files_done.store(0, std::memory_order_relaxed);
    bytes_done.store(0, std::memory_order_relaxed);
    files_total.store(files, std::memory_order_relaxed);
    bytes_total.store(bytes, std::memory_order_relaxed);
    started.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    name.store(stage_name, std::memory_order_relaxed);
  }
  void add(std::uint64_t files, std::uint64_t bytes = 0) {
    files_done.fetch_add(files, std::memory_order_relaxed);
    if (bytes != 0) {
      bytes_done.fetch_add(bytes, std::memory_order_relaxed);
    }
  }

  // The figures at `now`; a stage read while it begins may mix old and new.
  Figures read(Clock::time_point now) const {
    const Clock::time_point begun{Clock::duration{started.load(std::memory_order_relaxed)}};
    return {name.load(std::memory_order_relaxed),
            files_done.load(std::memory_order_relaxed),
            files_total.load(std::memory_order_relaxed),
            bytes_done.load(std::memory_order_relaxed),
            bytes_total.load(std::memory_order_relaxed),
            std::chrono::duration<double>(now - begun).count()};
  }
};

}  // namespace progress
