#pragma once

// The bounded worker pools both programs run their per-item work on. A failing
// item never stops the others: run_all, whose caller needs every item, gives
// back the first failure once all are done; the others leave the failing
// item's result out, and the work of run_growing handles its own.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "common/waited.h"

namespace pool {

// Thrown when not a single worker thread could be started.
struct StartError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

namespace detail {

// Starts threads running `work` until `workers` holds `threads` of them;
// gives the reason when one cannot be started.
template <class Work>
std::string start_threads(std::vector<std::thread>& workers, std::size_t threads, Work& work) {
  while (workers.size() < threads) {
    try {
      workers.emplace_back(work);
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  return {};
}

// Runs `work` on `threads` threads and waits for all of them. If some cannot
// be started the others do all the work; if none can, throws StartError.
template <class Work>
void run_on_threads(std::size_t threads, Work& work) {
  std::vector<std::thread> workers;
  workers.reserve(threads);
  const std::string start_failure = start_threads(workers, threads, work);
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

// How many threads the processors can run at once (at least one).
inline std::size_t processors() {
  return std::max<std::size_t>(std::thread::hardware_concurrency(), 1);
}

// Threads of a pool held back until they are worth having: they are started
// when someone calls open(), and never when the work runs out first. Work
// that the processors do as fast as they can wants one thread each; work
// that waits for a disk wants many requests in flight, and its workers open
// the reserve when they see that.
class Reserve {
 public:
  // Lets the held-back threads join; cheap to call again and again.
  void open() {
    if (m_opened.load(std::memory_order_relaxed)) {
      return;
    }
    {
      std::lock_guard lock(m_lock);
      m_opened.store(true, std::memory_order_relaxed);
    }
    m_changed.notify_all();
  }
  bool opened() const { return m_opened.load(std::memory_order_relaxed); }

  // Counts one operation that took `elapsed` for `bytes` of data. When a
  // good part of them waited for a device, the reserve opens: one slow
  // operation, or a few among many, decide nothing.
  void note(std::chrono::steady_clock::duration elapsed, std::size_t bytes = 0) {
    const std::uint64_t all = m_notes.fetch_add(1, std::memory_order_relaxed) + 1;
    if (!waited::for_device(elapsed, bytes)) {
      return;
    }
    const std::uint64_t slow = m_slow.fetch_add(1, std::memory_order_relaxed) + 1;
    if (slow >= kSlowOnes && slow * 4 >= all) {
      open();
    }
  }

  // For the pool: true once opened, false when the work ran out first.
  bool wait() {
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_opened.load(std::memory_order_relaxed) || m_ran_out; });
    return m_opened.load(std::memory_order_relaxed);
  }

  void ran_out() {
    {
      std::lock_guard lock(m_lock);
      m_ran_out = true;
    }
    m_changed.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  static constexpr std::uint64_t kSlowOnes = 8;
  std::atomic<bool> m_opened{false};
  std::atomic<std::uint64_t> m_notes{0};
  std::atomic<std::uint64_t> m_slow{0};
  bool m_ran_out = false;
};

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

// Runs fn(i) for every i in [0, count) on the calling thread and at most
// `limit` - 1 threads beside it (never more threads than items); a free one
// takes the lowest index not yet started. For work the processors do while
// the caller would only wait: threads that cannot be started leave their
// share to the caller. Once every thread is done, rethrows what the first
// failing item threw; the items not started by then are skipped.
template <class Fn>
void run_all(std::size_t count, std::uint64_t limit, Fn fn) {
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  std::exception_ptr failure;
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        fn(i);
      } catch (...) {
        std::lock_guard guard(lock);
        if (!failure) {
          failure = std::current_exception();
        }
        next.store(count);
      }
    }
  };
  std::vector<std::thread> helpers;
  const std::size_t threads = count == 0 ? 1 : detail::thread_count(limit, count);
  helpers.reserve(threads - 1);
  detail::start_threads(helpers, threads - 1, work);
  work();
  for (auto& h : helpers) {
    h.join();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

// Runs fn(begin, end) over [0, count) in consecutive runs of at most `chunk`
// items, on at most `limit` threads; a free worker takes the next run in
// order. For many small items whose results fn stores itself: neighbouring
// items stay on one thread, and no slot per item is kept. With a `reserve`,
// only `eager` threads start at once, and the others are started when it is
// opened. A run whose fn throws is left unfinished; the others go on. Throws
// StartError when no worker thread can be started.
template <class Fn>
void run_chunked(std::size_t count, std::uint64_t limit, std::size_t chunk, Fn fn,
                 Reserve* reserve = nullptr,
                 std::size_t eager = std::numeric_limits<std::size_t>::max()) {
  if (count == 0) {
    return;
  }
  chunk = std::max<std::size_t>(chunk, 1);
  const std::size_t runs = count / chunk + (count % chunk != 0 ? 1 : 0);
  const std::size_t threads = detail::thread_count(limit, runs);
  if (reserve == nullptr) {
    eager = threads;
  }
  eager = std::max<std::size_t>(std::min(eager, threads), 1);
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> working{0};
  auto work = [&] {
    for (std::size_t r = next.fetch_add(1); r < runs; r = next.fetch_add(1)) {
      const std::size_t begin = r * chunk;
      try {
        fn(begin, std::min(begin + chunk, count));
      } catch (...) {
        // As with run_bounded: no result for what the run had left.
      }
    }
    // The last one out tells the caller, who may be waiting to start more.
    if (working.fetch_sub(1) == 1 && reserve != nullptr) {
      reserve->ran_out();
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(threads);
  working.store(eager);
  const std::string start_failure = detail::start_threads(workers, eager, work);
  if (workers.empty()) {
    throw StartError(start_failure);
  }
  // Threads that could not start leave their share to the others.
  working.fetch_sub(eager - workers.size());
  if (reserve != nullptr && workers.size() == eager && reserve->wait()) {
    // More threads only while work is left, so that the count of those
    // working never rises again from zero.
    for (std::size_t started = workers.size(); started < threads; ++started) {
      std::size_t now = working.load();
      while (now != 0 && !working.compare_exchange_weak(now, now + 1)) {
      }
      if (now == 0 || !detail::start_threads(workers, started + 1, work).empty()) {
        if (now != 0) {
          working.fetch_sub(1);
        }
        break;
      }
    }
  }
  for (auto& w : workers) {
    w.join();
  }
}

// Runs `work` on `initial` threads at first (at least one), then on as many
// as `more(threads)` asks for: it is called with the number running, waits
// until it wants more, and gives how many in all (or not more than it has
// been given, when no more will be wanted). Waits for all threads. Threads
// that cannot be started leave their share to the others; throws StartError
// when not one can be started.
template <class More, class Work>
void run_growing(std::size_t initial, More more, Work work) {
  std::vector<std::thread> workers;
  const std::string start_failure =
      detail::start_threads(workers, std::max<std::size_t>(initial, 1), work);
  if (workers.empty()) {
    throw StartError(start_failure);
  }
  if (start_failure.empty()) {
    for (std::size_t wanted = more(workers.size()); wanted > workers.size();
         wanted = more(workers.size())) {
      if (!detail::start_threads(workers, wanted, work).empty()) {
        break;
      }
    }
  }
  for (auto& w : workers) {
    w.join();
  }
}

}  // namespace pool
