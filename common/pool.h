#pragma once

// The bounded worker pool both programs run their per-item work on.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace pool {

// Thrown by run_bounded when not a single worker thread could be started.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Runs fn(i) for every i in [0, count) on at most `limit` threads (never more
// threads than items). Items start in index order, so a free worker always
// takes the lowest index not yet started. Returns one slot per item in index
// order; an item whose fn throws leaves its slot empty and nothing else
// happens. If some threads cannot be started the others do all the work; if
// none can, throws StartError.
template <class Fn>
auto run_bounded(std::size_t count, std::uint64_t limit, Fn fn)
    -> std::vector<std::optional<std::invoke_result_t<Fn&, std::size_t>>> {
  using Result = std::invoke_result_t<Fn&, std::size_t>;
  std::vector<std::optional<Result>> slots(count);
  if (count == 0) {
    return slots;
  }
  const std::size_t threads =
      static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::uint64_t>(limit, 1), count));

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        slots[i].emplace(fn(i));
      } catch (...) {
        // An item that fails abnormally contributes no result.
      }
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(threads);
  std::string start_failure;
  for (std::size_t t = 0; t < threads; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::exception& e) {
      start_failure = e.what();
      break;
    }
  }
  if (workers.empty()) {
    throw StartError(start_failure);
  }
  for (auto& w : workers) {
    w.join();
  }
  return slots;
}

}  // namespace pool
