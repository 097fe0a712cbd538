#pragma once

// The bounded worker pools both programs run their per-item work on.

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

// Thrown when not a single worker thread could be started.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace detail {

// Runs `work` on `threads` threads and waits for all of them. If some cannot
// be started the others do all the work; if none can, throws StartError.
template <class Work>
void run_on_threads(std::size_t threads, Work& work) {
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
}

inline std::size_t thread_count(std::uint64_t limit, std::size_t work_items) {
  return static_cast<std::size_t>(
      std::min<std::uint64_t>(std::max<std::uint64_t>(limit, 1), work_items));
}

}  // namespace detail

// Runs fn(i) for every i in [0, count) on at most `limit` threads (never more
// threads than items). Items start in index order, so a free worker always
// takes the lowest index not yet started. Returns one slot per item in index
// order; an item whose fn throws leaves its slot empty and nothing else
// happens. Throws StartError when no worker thread can be started.
template <class Fn>
auto run_bounded(std::size_t count, std::uint64_t limit, Fn fn)
    -> std::vector<std::optional<std::invoke_result_t<Fn&, std::size_t>>> {
  using Result = std::invoke_result_t<Fn&, std::size_t>;
  std::vector<std::optional<Result>> slots(count);
  if (count == 0) {
    return slots;
  }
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
  detail::run_on_threads(detail::thread_count(limit, count), work);
  return slots;
}

// Runs fn(begin, end) over [0, count) in consecutive runs of at most `chunk`
// items, on at most `limit` threads; a free worker takes the next run in
// order. For many small items whose results fn stores itself: neighbouring
// items stay on one thread, and no slot per item is kept. A run whose fn
// throws is left unfinished; the others go on. Throws StartError when no
// worker thread can be started.
template <class Fn>
void run_chunked(std::size_t count, std::uint64_t limit, std::size_t chunk, Fn fn) {
  if (count == 0) {
    return;
  }
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t runs = count / chunk + (count % chunk != 0 ? 1 : 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t r = next.fetch_add(1); r < runs; r = next.fetch_add(1)) {
      const std::size_t begin = r * chunk;
      try {
        fn(begin, std::min(begin + chunk, count));
      } catch (...) {
        // As with run_bounded: no result for what the run had left.
      }
    }
  };
  detail::run_on_threads(detail::thread_count(limit, runs), work);
}

}  // namespace pool
