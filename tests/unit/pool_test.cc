#include "common/pool.h"

#include "common/beside.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Tracks how many items run at once. Each item holds its place until the gate
// opens, which happens once `target` items have been inside together (or, so
// that a broken pool fails instead of hanging, after a long while).
class Concurrency {
 public:
  explicit Concurrency(std::size_t target) : m_target(target) {}

  void enter_and_wait() {
    const std::size_t now = m_active.fetch_add(1) + 1;
    std::size_t high = m_high.load();
    while (now > high && !m_high.compare_exchange_weak(high, now)) {
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (m_high.load() < m_target && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    m_active.fetch_sub(1);
  }

  // Enters and leaves again after a short while, without waiting for the
  // target: shows how many run at once when fewer than the target may.
  void enter_and_wait_briefly() {
    const std::size_t now = m_active.fetch_add(1) + 1;
    std::size_t high = m_high.load();
    while (now > high && !m_high.compare_exchange_weak(high, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    m_active.fetch_sub(1);
  }

  std::size_t high() const { return m_high.load(); }

 private:
  std::size_t m_target;
  std::atomic<std::size_t> m_active{0};
  std::atomic<std::size_t> m_high{0};
};

TEST(Pool, ResultsComeBackInIndexOrderUnderUnevenWork) {
  const auto slots = pool::run_bounded(40, 4, [](std::size_t i) {
    // Early items take longest, so later ones finish first.
    volatile std::uint64_t sink = 0;
    for (std::uint64_t k = 0; k < (40 - i) * 20000; ++k) {
      sink = sink + k;
    }
    if (i % 3 == 0) {
      std::this_thread::yield();
    }
    return std::to_string(i);
  });
  ASSERT_EQ(slots.size(), 40u);
  for (std::size_t i = 0; i < slots.size(); ++i) {
    ASSERT_TRUE(slots[i].has_value()) << i;
    EXPECT_EQ(*slots[i], std::to_string(i));
  }
}

TEST(Pool, ConcurrencyReachesButNeverExceedsTheLimit) {
  const struct {
    std::size_t items;
    std::uint64_t limit;
    std::size_t expected_high;
  } cases[] = {
      {12, 4, 4},         {7, 3, 3},  // a last round with fewer items than threads
      {5, 1, 1},          {3, 8, 3},  // never more threads than items
      {3, UINT64_MAX, 3}, {2, 0, 1},  // a limit of 0 still runs the work, one at a time
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items, limit " + std::to_string(c.limit));
    Concurrency gate(c.expected_high);
    const auto slots = pool::run_bounded(c.items, c.limit, [&](std::size_t i) {
      gate.enter_and_wait();
      return i;
    });
    EXPECT_EQ(gate.high(), c.expected_high);
    ASSERT_EQ(slots.size(), c.items);
    for (std::size_t i = 0; i < c.items; ++i) {
      EXPECT_EQ(slots[i], std::optional<std::size_t>(i));
    }
  }
}

TEST(Pool, AThrowingItemLeavesOnlyItsOwnSlotEmpty) {
  const auto slots = pool::run_bounded(6, 2, [](std::size_t i) -> int {
    if (i == 2) {
      throw std::runtime_error("item failed");
    }
    if (i == 4) {
      throw 42;  // not even an exception type
    }
    return static_cast<int>(i) * 10;
  });
  const std::vector<std::optional<int>> expected = {0, 10, std::nullopt, 30, std::nullopt, 50};
  EXPECT_EQ(slots, expected);
}

TEST(Pool, ZeroItemsCallNothing) {
  std::atomic<int> calls{0};
  const auto slots = pool::run_bounded(0, 8, [&](std::size_t) {
    ++calls;
    return 1;
  });
  EXPECT_TRUE(slots.empty());
  EXPECT_EQ(calls.load(), 0);
}

// Runs of consecutive items: each item exactly once, runs never longer than
// the chunk, never more threads at once than the limit or than runs.
TEST(PoolChunked, CoversEveryItemOnceInConsecutiveRuns) {
  const struct {
    std::size_t items;
    std::uint64_t limit;
    std::size_t chunk;
    std::size_t expected_high;
  } cases[] = {
      {1000, 4, 64, 4},
      {10, 8, 3, 4},   // four runs for eight threads
      {7, 2, 0, 2},    // a chunk of 0 counts as 1
      {5, 3, 100, 1},  // one run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items, limit " + std::to_string(c.limit) + ", chunk " +
                 std::to_string(c.chunk));
    Concurrency gate(c.expected_high);
    std::vector<std::atomic<int>> seen(c.items);
    std::atomic<bool> too_long{false};
    pool::run_chunked(c.items, c.limit, c.chunk, [&](std::size_t begin, std::size_t end) {
      if (end - begin > std::max<std::size_t>(c.chunk, 1) || begin >= end) {
        too_long = true;
      }
      for (std::size_t i = begin; i < end; ++i) {
        ++seen[i];
      }
      gate.enter_and_wait();
    });
    EXPECT_EQ(gate.high(), c.expected_high);
    EXPECT_FALSE(too_long.load());
    for (std::size_t i = 0; i < c.items; ++i) {
      EXPECT_EQ(seen[i].load(), 1) << i;
    }
  }
  bool called = false;
  pool::run_chunked(0, 4, 16, [&](std::size_t, std::size_t) { called = true; });
  EXPECT_FALSE(called);
}

// Every item once, never more threads at once than the limit, and the caller
// among them: with a limit of one it does all the work itself.
TEST(PoolAll, RunsEveryItemOnceWithTheCallerAmongTheThreads) {
  const struct {
    std::size_t items;
    std::uint64_t limit;
    std::size_t expected_high;
  } cases[] = {
      {12, 4, 4},
      {3, 8, 3},  // never more threads than items
      {5, 1, 1},
      {2, 0, 1},  // a limit of 0 still runs the work, on the caller
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items, limit " + std::to_string(c.limit));
    Concurrency gate(c.expected_high);
    std::vector<std::atomic<int>> seen(c.items);
    std::atomic<int> on_caller{0};
    const auto caller = std::this_thread::get_id();
    pool::run_all(c.items, c.limit, [&](std::size_t i) {
      ++seen[i];
      on_caller += std::this_thread::get_id() == caller ? 1 : 0;
      gate.enter_and_wait();
    });
    EXPECT_EQ(gate.high(), c.expected_high);
    EXPECT_GE(on_caller.load(), 1);
    if (c.expected_high == 1) {
      EXPECT_EQ(on_caller.load(), static_cast<int>(c.items));
    }
    for (std::size_t i = 0; i < c.items; ++i) {
      EXPECT_EQ(seen[i].load(), 1) << i;
    }
  }
  bool called = false;
  pool::run_all(0, 4, [&](std::size_t) { called = true; });
  EXPECT_FALSE(called);
}

// A failing item's exception reaches the caller, and only once no item is
// running any more.
TEST(PoolAll, PassesOnTheFirstFailureOnceAllThreadsAreDone) {
  std::atomic<int> running{0};
  int running_at_catch = -1;
  try {
    pool::run_all(200, 4, [&](std::size_t i) {
      ++running;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      --running;
      if (i == 10) {
        throw std::runtime_error("item 10");
      }
    });
  } catch (const std::runtime_error& e) {
    running_at_catch = running.load();
    EXPECT_STREQ(e.what(), "item 10");
  }
  EXPECT_EQ(running_at_catch, 0);
}

// Held-back threads start only once the reserve opens, and then all join.
TEST(PoolChunked, AReserveHoldsThreadsBackUntilOpened) {
  {
    pool::Reserve reserve;
    Concurrency gate(3);  // never reached: the test fails if it is
    std::atomic<int> items{0};
    pool::run_chunked(
        40, 8, 1,
        [&](std::size_t, std::size_t) {
          ++items;
          gate.enter_and_wait_briefly();
        },
        &reserve, 2);
    EXPECT_EQ(gate.high(), 2u);
    EXPECT_EQ(items.load(), 40);
  }
  {
    pool::Reserve reserve;
    Concurrency gate(8);
    std::atomic<int> items{0};
    pool::run_chunked(
        40, 8, 1,
        [&](std::size_t, std::size_t) {
          ++items;
          reserve.open();
          gate.enter_and_wait();
        },
        &reserve, 2);
    EXPECT_EQ(gate.high(), 8u);
    EXPECT_EQ(items.load(), 40);
  }
}

// A growing pool starts what it is first given, then as many more as it is
// asked for while the work goes on, and waits for all of them.
TEST(PoolGrowing, StartsMoreThreadsWhenAskedAndJoinsThemAll) {
  Concurrency gate(3);
  std::atomic<int> ran{0};
  std::vector<std::size_t> asked_with;
  pool::run_growing(
      1,
      [&](std::size_t threads) -> std::size_t {
        asked_with.push_back(threads);
        return threads == 1 ? 3 : 0;  // two more, then no more
      },
      [&] {
        ++ran;
        gate.enter_and_wait();
      });
  EXPECT_EQ(ran.load(), 3);
  EXPECT_EQ(gate.high(), 3u);
  EXPECT_EQ(asked_with, (std::vector<std::size_t>{1, 3}));
}

// Slow operations open the reserve only when they are a good part of all.
TEST(PoolReserve, OpensOnManySlowOperationsOnly) {
  using std::chrono::microseconds;
  pool::Reserve few;
  for (int i = 0; i < 100; ++i) {
    few.note(microseconds(1), 4096);
  }
  for (int i = 0; i < 20; ++i) {
    few.note(microseconds(5000), 4096);
  }
  EXPECT_FALSE(few.opened());

  pool::Reserve many;
  for (int i = 0; i < 8; ++i) {
    many.note(microseconds(5000), 4096);
    EXPECT_EQ(many.opened(), i == 7);
  }
  // A large read may take longer than a small one without waiting.
  pool::Reserve large;
  for (int i = 0; i < 20; ++i) {
    large.note(microseconds(300), std::size_t{1} << 20);
  }
  EXPECT_FALSE(large.opened());
}

// The work runs while the caller goes on: it waits for a flag that only the
// caller sets after construction, which a Beside that did its work in the
// constructor would never see (the wait gives up after a long while instead
// of hanging). A throwing work hands its exception to get().
TEST(Beside, WorksBesideTheCallerAndPassesOnWhatItThrows) {
  std::atomic<bool> go{false};
  pool::Beside<bool> waited([&go] {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!go.load() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::yield();
    }
    return go.load();
  });
  go.store(true);
  EXPECT_TRUE(waited.get());

  pool::Beside<int> failing([]() -> int { throw std::runtime_error("no result"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
}

}  // namespace
