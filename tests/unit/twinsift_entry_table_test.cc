#include "twinsift/src/entry_table.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

const std::string kHex = "99aa06d3014798d86001c324468d497f";
const U128 kValue{0x99aa06d3014798d8ULL, 0x6001c324468d497fULL};

TEST(ReusableHash, SameKeySizeAndTimeAndAHashTextThatParses) {
  const EntryTable table = {
      {"/a", CacheEntry{10, 20, kHex}},
      {"/upper", CacheEntry{10, 20, " 99AA06D3014798D86001C324468D497F "}},
      {"/plus", CacheEntry{10, 20, "+9aa06d3014798d86001c324468d497f"}},
      {"/bad", CacheEntry{10, 20, "0x" + kHex.substr(2)}},
      {"/short", CacheEntry{10, 20, kHex.substr(1)}},
  };
  const struct {
    std::string_view key;
    std::uint64_t size;
    std::uint64_t mtime_ms;
    std::optional<U128> expected;
  } cases[] = {
      {"/a", 10, 20, kValue},
      {"/upper", 10, 20, kValue},
      {"/plus", 10, 20, U128{0x09aa06d3014798d8ULL, 0x6001c324468d497fULL}},
      {"/a", 11, 20, std::nullopt},
      {"/a", 10, 21, std::nullopt},
      {"/A", 10, 20, std::nullopt},
      {"/missing", 10, 20, std::nullopt},
      {"/bad", 10, 20, std::nullopt},
      {"/short", 10, 20, std::nullopt},
  };
  // Asked in order, then backwards: the look-up that tries the next entry
  // first must give the same answers as the index.
  for (int pass = 0; pass < 2; ++pass) {
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const auto& c = cases[pass == 0 ? i : std::size(cases) - 1 - i];
      EXPECT_EQ(table.reusable_hash(c.key, c.size, c.mtime_ms), c.expected) << c.key;
    }
  }
}

TEST(EntryTable, StoredTextsComeBackAsGivenAndRecordsAsWritten) {
  EntryTable table = {{"/upper", CacheEntry{1, 2, " 99AA06D3014798D86001C324468D497F "}},
                      {"/bad", CacheEntry{10, 20, "0x1"}}};
  table.record("/bad", 11, 22, U128{0, 0xff});
  table.record("/new", 1, 2, kValue);
  table.store("/written", 3, 4, kHex);
  EXPECT_EQ(table.find("/upper"), (CacheEntry{1, 2, " 99AA06D3014798D86001C324468D497F "}));
  EXPECT_EQ(table.find("/bad"), (CacheEntry{11, 22, "000000000000000000000000000000ff"}));
  EXPECT_EQ(table.find("/new"), (CacheEntry{1, 2, kHex}));
  EXPECT_EQ(table.find("/written"), (CacheEntry{3, 4, kHex}));
  EXPECT_EQ(table.find("/none"), std::nullopt);
}

// Pruning keeps exactly the listed keys, whatever was asked of the table
// before: a key asked for but not listed goes too.
TEST(KeepListed, KeepsExactlyTheListedKeys) {
  const std::string text = "/a\n/b\n/missing";
  const std::vector<std::string_view> listed = {std::string_view(text).substr(0, 2),
                                                std::string_view(text).substr(3, 2),
                                                std::string_view(text).substr(6)};
  for (const bool ask_first : {false, true}) {
    EntryTable table = {{"/gone", CacheEntry{1, 2, kHex}},
                        {"/a", CacheEntry{1, 2, kHex}},
                        {"/asked", CacheEntry{1, 2, kHex}}};
    if (ask_first) {
      EXPECT_EQ(table.reusable_hash("/asked", 1, 2), kValue);
      EXPECT_EQ(table.reusable_hash("/a", 1, 3), std::nullopt);
    }
    table.record("/b", 3, 4, kValue);
    table.keep_listed(listed);
    const EntryTable expected = {{"/a", CacheEntry{1, 2, kHex}}, {"/b", CacheEntry{3, 4, kHex}}};
    EXPECT_EQ(table, expected) << ask_first;
    // The index still finds what is left, and in order.
    EXPECT_EQ(table.reusable_hash("/b", 3, 4), kValue);
    EXPECT_EQ(table.reusable_hash("/a", 1, 2), kValue);
  }
}

TEST(EntryTable, TheIndexGrowsWithTheEntriesStored) {
  EntryTable table;
  EXPECT_EQ(table.index_slots(), 0u);
  for (std::size_t n = 1; n <= 5000; ++n) {
    // Built in two steps: GCC 12 warns falsely (-Wrestrict) about
    // "literal" + std::string.
    std::string key = "/";
    key += std::to_string(n);
    table.record(key, n, n, kValue);
    const std::size_t slots = table.index_slots();
    ASSERT_GE(slots * 3, n * 4) << n;
    ASSERT_LE(slots, std::max<std::size_t>(16, 3 * n)) << n;
  }
}

}  // namespace
}  // namespace twinsift
