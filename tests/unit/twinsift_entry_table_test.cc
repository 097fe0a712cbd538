/*
 * These tests pin down a table that keeps a size, a modification time and a hash text for paths
 * named by their index in a PathList. Entries go in as text through store or as a value through
 * record, and come out as text through find or as a parsed value through reusable_hash. Indexes of
 * equal paths share one entry, which rests on the repeats that PathKeys finds before the table is
 * built.
 */
#include "twinsift/src/entry_table.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/unit/twinsift_tables.h"

namespace twinsift {
namespace {

const std::string kHex = "99aa06d3014798d86001c324468d497f";
const U128 kValue{0x99aa06d3014798d8ULL, 0x6001c324468d497fULL};

TEST(ReusableHash, SameKeySizeAndTimeAndAHashTextThatParses) {
  const PathList paths(
      test_support::lines({"/a", "/upper", "/plus", "/bad", "/short", "/A", "/missing", "/a"}));
  const EntryTable table =
      table_of(paths, {
                          {"/a", CacheEntry{10, 20, kHex}},
                          {"/upper", CacheEntry{10, 20, " 99AA06D3014798D86001C324468D497F "}},
                          {"/plus", CacheEntry{10, 20, "+9aa06d3014798d86001c324468d497f"}},
                          {"/bad", CacheEntry{10, 20, "0x" + kHex.substr(2)}},
                          {"/short", CacheEntry{10, 20, kHex.substr(1)}},
                      });
  // Size, time and text must all fit. In row 2 the plus sign takes the place of the first of 32
  // characters, so the top digit reads as zero: 0x09aa... instead of 0x99aa.... "0x" with 30
  // digits also has 32 characters but is refused, as are 31 digits alone.
  const struct {
    PathIndex path;
    std::uint64_t size;
    std::uint64_t mtime_ms;
    std::optional<U128> expected;
  } cases[] = {
      {0, 10, 20, kValue},
      {1, 10, 20, kValue},
      {2, 10, 20, U128{0x09aa06d3014798d8ULL, 0x6001c324468d497fULL}},
      {0, 11, 20, std::nullopt},
      {0, 10, 21, std::nullopt},
      {5, 10, 20, std::nullopt},  // "/A": keys are exact texts
      {6, 10, 20, std::nullopt},
      {3, 10, 20, std::nullopt},
      {4, 10, 20, std::nullopt},
      {7, 10, 20, kValue},  // "/a" listed again: the same key
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.reusable_hash(c.path, c.size, c.mtime_ms), c.expected) << paths[c.path];
  }
}

TEST(EntryTable, StoredTextsComeBackAsGivenAndRecordsAsWritten) {
  const PathList paths(test_support::lines({"/upper", "/bad", "/new", "/written", "/none"}));
  EntryTable table =
      table_of(paths, {{"/upper", CacheEntry{1, 2, " 99AA06D3014798D86001C324468D497F "}},
                       {"/bad", CacheEntry{10, 20, "0x1"}}});
  // Replaces the unparsable "0x1" whole; the value reads back padded with zeros to 32 lower-case
  // digits.
  table.record(1, 11, 22, U128{0, 0xff});
  table.record(2, 1, 2, kValue);
  table.store(3, 3, 4, kHex);
  // The blanks and capitals survive, as find gives back the stored text and not a normalized one.
  EXPECT_EQ(table.find(0), (CacheEntry{1, 2, " 99AA06D3014798D86001C324468D497F "}));
  EXPECT_EQ(table.find(1), (CacheEntry{11, 22, "000000000000000000000000000000ff"}));
  EXPECT_EQ(table.find(2), (CacheEntry{1, 2, kHex}));
  EXPECT_EQ(table.find(3), (CacheEntry{3, 4, kHex}));
  EXPECT_EQ(table.find(4), std::nullopt);
}

// A path listed more than once is one key: stored or recorded through any of
// its positions, it is one entry, found from each, and it keeps the place of
// the first time its key came.
TEST(EntryTable, APathListedAgainIsOneEntry) {
  const PathList paths(test_support::lines({"/a", "/b", "/a", "/c", "/b", "/a"}));
  PathKeys keys(paths);
  // Each pair is a later position and the first position of the same text: "/b" at 4 points to 1.
  EXPECT_EQ(keys.repeats(), (std::vector<RepeatedPath>{{2, 0}, {4, 1}, {5, 0}}));
  EntryTable table(paths.size(), keys.repeats());
  table.record(4, 1, 1, kValue);  // "/b"
  table.record(5, 2, 2, kValue);  // "/a"
  table.store(0, 3, 3, "old");    // "/a" again: replaces, keeps its place
  table.record(3, 4, 4, kValue);  // "/c"
  std::vector<std::pair<PathIndex, std::uint64_t>> order;
  // Visits entries in the order their keys first came and names each by its first position, so the
  // record through 4 shows up as 1. The store through 0 changes the size from 2 to 3 without
  // moving the entry behind "/b".
  table.for_each([&](PathIndex path, std::uint64_t size, std::uint64_t, std::string_view) {
    order.emplace_back(path, size);
  });
  EXPECT_EQ(order, (std::vector<std::pair<PathIndex, std::uint64_t>>{{1, 1}, {0, 3}, {3, 4}}));
  for (const PathIndex a : {0u, 2u, 5u}) {
    EXPECT_EQ(table.find(a), (CacheEntry{3, 3, "old"})) << a;
  }
  EXPECT_EQ(table.reusable_hash(1, 1, 1), kValue);
}

}  // namespace
}  // namespace twinsift
