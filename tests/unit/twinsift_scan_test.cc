/*
 * Runs the size scan against real files in temporary directories and checks which listed paths
 * come back as candidates: regular files whose size another listed path shares. The scan tests
 * turn texts into a PathList, scan it, then look at the result from two sides: by_size groups the
 * texts by size, while in_list_order checks the order across sizes, which that grouping hides. The
 * conversion from seconds and nanoseconds to milliseconds is also checked by itself, without
 * files.
 */
#include "twinsift/src/scan.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace twinsift {
namespace {

PathList list_of(const std::vector<std::string>& paths) {
  return PathList(test_support::lines(paths));
}

// Candidates per size, each list in result order.
std::map<std::uint64_t, std::vector<std::string>> by_size(const std::vector<SizeCandidate>& c,
                                                          const PathList& paths) {
  std::map<std::uint64_t, std::vector<std::string>> out;
  for (const SizeCandidate& s : c) {
    // A candidate holds a position, not a text, so `paths` must be the very list that was scanned.
    out[s.size].emplace_back(paths[s.path]);
  }
  return out;
}

// Candidates come in list order.
bool in_list_order(const std::vector<SizeCandidate>& c) {
  for (std::size_t i = 1; i < c.size(); ++i) {
    // Equal positions fail as well: a path listed twice has two positions, so none may come up
    // twice.
    if (c[i - 1].path >= c[i].path) {
      return false;
    }
  }
  return true;
}

TEST(MtimeMsFromMeta, TruncatesAndClampsBeforeEpoch) {
  struct Row {
    std::int64_t sec;
    std::uint32_t nsec;
    std::uint64_t expected;
  };
  // Nanoseconds count forward from the second, so -1 with 999'999'999 is one nanosecond before the
  // epoch and gives 0. In the row for 1999, 1000 + 999 ms remain and the rest of the last
  // millisecond is cut, not rounded up.
  const std::vector<Row> rows = {
      {-1, 999'999'999, 0},
      {-86400, 0, 0},
      {0, 0, 0},
      {0, 999'999, 0},
      {1, 999'999'999, 1999},
      {1'700'000'000, 123'456'789, 1'700'000'000'123ULL},
  };
  for (const Row& row : rows) {
    platform::FileMeta meta;
    meta.mtime_sec = row.sec;
    meta.mtime_nsec = row.nsec;
    EXPECT_EQ(mtime_ms_from_meta(meta), row.expected) << row.sec << "." << row.nsec;
  }
}

TEST(DuplicateSizeCandidates, KeepsSharedSizesOfRegularFiles) {
  test_support::TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c"), e = dir.file("e"),
                    f = dir.file("f"), sub = dir.file("sub"), missing = dir.file("missing");
  test_support::write_bytes(a, "0123456789");
  test_support::write_bytes(b, "abcdefghij");
  test_support::write_bytes(c, "1234567");
  test_support::write_bytes(e, "");
  test_support::write_bytes(f, "");
  std::filesystem::create_directory(test_support::from_utf8(sub));

  // A path cut short at its NUL would name `a`.
  const std::string a_nul = a + std::string(1, '\0') + "x";

  const PathList paths = list_of({b, c, sub, a, missing, e, b, f, a_nul});
  const auto result = duplicate_size_candidates(paths);
  const std::map<std::uint64_t, std::vector<std::string>> expected = {{0, {e, f}}, {10, {b, a, b}}};
  EXPECT_EQ(by_size(result, paths), expected);
  // Positions 0, 3 and 6 have ten bytes, 5 and 7 none. The repeated b counts at both its places,
  // and a_nul taken for `a` would make a sixth.
  ASSERT_EQ(result.size(), 5u);
  EXPECT_TRUE(in_list_order(result));
}

TEST(DuplicateSizeCandidates, NothingSharedOrNothingListed) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.file("x"), "1");
  test_support::write_bytes(dir.file("y"), "22");
  const std::string x = dir.file("x"), y = dir.file("y");
  EXPECT_TRUE(duplicate_size_candidates(list_of({x, y})).empty());
  EXPECT_TRUE(duplicate_size_candidates(list_of({})).empty());
}

TEST(DuplicateSizeCandidates, ModificationTimeInMilliseconds) {
  test_support::TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  // Both files need the same size, or neither would be a candidate with a time to check.
  test_support::write_bytes(a, "x");
  test_support::write_bytes(b, "y");
  using namespace std::chrono;
  const auto fa = test_support::from_utf8(a);
  std::filesystem::last_write_time(
      fa, file_clock::from_sys(sys_time<milliseconds>{milliseconds{1'600'000'000'123LL}}));
  const sys_time<milliseconds> in_1960{milliseconds{-315'619'200'000LL}};
  std::filesystem::last_write_time(test_support::from_utf8(b), file_clock::from_sys(in_1960));
  // Some file systems and runtimes keep whole seconds only: expect what was stored.
  const auto stored = floor<milliseconds>(file_clock::to_sys(std::filesystem::last_write_time(fa)));
  // With whole seconds the stored time is 123 ms below the one set, which is just this bound.
  ASSERT_GE(stored.time_since_epoch().count(), 1'600'000'000'000LL);

  const auto result = duplicate_size_candidates(list_of({a, b}));
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].mtime_ms, static_cast<std::uint64_t>(stored.time_since_epoch().count()));
  EXPECT_EQ(result[1].mtime_ms, 0u);
}

TEST(DuplicateSizeCandidates, ManyMorePathsThanWorkers) {
  test_support::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    names.push_back(dir.file(std::to_string(i) + ".dat"));
    // Sizes run from 0 to 74, each shared by two neighbours (148 and 149 get 74), so every path
    // must come back.
    test_support::write_bytes(names.back(), std::string(static_cast<std::size_t>(i / 2), 'x'));
  }
  const PathList paths = list_of(names);
  std::map<std::uint64_t, std::vector<std::string>> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected[i / 2].push_back(names[i]);
  }
  const auto result = duplicate_size_candidates(paths);
  EXPECT_EQ(by_size(result, paths), expected);
  // The grouping shows a swap within a pair; a whole pair out of its place shows only here.
  EXPECT_TRUE(in_list_order(result));
}

}  // namespace
}  // namespace twinsift
