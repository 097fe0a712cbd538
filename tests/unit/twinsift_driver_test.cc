#include "twinsift/src/driver.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "common/status_line.h"
#include "tests/support/test_support.h"
#include "tests/unit/twinsift_tables.h"
#include "twinsift/src/hashing.h"

namespace twinsift {
namespace {

std::string one_shot_hex(const std::string& bytes) {
  const XXH128_hash_t d = XXH3_128bits(bytes.data(), bytes.size());
  return u128_to_hex(U128{d.high64, d.low64});
}

PathList list_of(const std::vector<std::string>& paths) {
  return PathList(test_support::lines(paths));
}

// The stage and its files; bytes in decimal units, both figures in the unit
// the total fills; the rate only where bytes are counted and only once the
// stage has run a second.
TEST(StatusText, StagesFilesBytesAndRate) {
  struct Case {
    progress::Figures figures;
    std::string_view text;
  };
  const Case cases[] = {
      {{.name = "", .files_total = 9}, ""},
      {{.name = "size scan", .files_done = 1200, .files_total = 100000, .seconds = 5},
       "twinsift: size scan 1200/100000 files"},
      {{.name = "hashing", .files_done = 0, .files_total = 2, .seconds = 3},
       "twinsift: hashing 0/2 files"},
      {{.name = "hashing first blocks",
        .files_done = 10,
        .files_total = 5000,
        .bytes_done = 163840,
        .bytes_total = 81920000,
        .seconds = 0.5},
       "twinsift: hashing first blocks 10/5000 files, 0.2/81.9 MB"},
      {{.name = "hashing",
        .files_done = 1,
        .files_total = 2,
        .bytes_done = 300,
        .bytes_total = 700,
        .seconds = 1},
       "twinsift: hashing 1/2 files, 0.3/0.7 kB, 0.3 kB/s"},
      {{.name = "hashing",
        .files_done = 3,
        .files_total = 4,
        .bytes_done = 1'500'000'000,
        .bytes_total = 7'800'000'000,
        .seconds = 2},
       "twinsift: hashing 3/4 files, 1.5/7.8 GB, 750 MB/s"},
      {{.name = "hashing",
        .files_done = 4,
        .files_total = 4,
        .bytes_done = 999'999,
        .bytes_total = 1'000'000,
        .seconds = 1},
       "twinsift: hashing 4/4 files, 1.0/1.0 MB, 1000 kB/s"},
      {{.name = "hashing",
        .files_done = 700000,
        .files_total = 900000,
        .bytes_done = 1'200'000'000'000,
        .bytes_total = 1'500'000'000'000,
        .seconds = 10},
       "twinsift: hashing 700000/900000 files, 1.2/1.5 TB, 120 GB/s"},
      // About the widest a run over ten million files shows.
      {{.name = "hashing first blocks",
        .files_done = 9999999,
        .files_total = 9999999,
        .bytes_done = 999'000'000'000,
        .bytes_total = 999'000'000'000,
        .seconds = 10},
       "twinsift: hashing first blocks 9999999/9999999 files, 999/999 GB, 99.9 GB/s"},
  };
  for (const Case& c : cases) {
    const std::string text = status_text(c.figures);
    EXPECT_EQ(text, c.text);
    EXPECT_LE(text.size(), status_line::kMaxWidth) << text;
  }
}

TEST(HashesWithCache, ReusesStoredHashesAndRecordsNewOnes) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.file("fresh"), "fresh data");
  test_support::write_bytes(dir.file("stale"), "new content");
  const std::string fresh = dir.file("fresh");
  const std::string stale = dir.file("stale");
  // Not on disk: served from the table, so it must never be opened.
  const std::string gone_cached = dir.file("gone-cached");
  const std::string gone = dir.file("gone");
  // Grew after the scan: hashed as read, but recorded under the scan's size
  // and time that hash would later be reused for content never hashed.
  const std::string grown = dir.file("grown");
  test_support::write_bytes(grown, "grown since the scan");
  const std::string stored = "0123456789ABCDEF0123456789ABCDEF";

  const PathList paths = list_of({fresh, gone_cached, stale, gone, gone_cached, grown});
  EntryTable table = table_of(
      paths, {
                 {gone_cached, CacheEntry{10, 5, stored}},
                 {stale, CacheEntry{11, 7, stored}},  // mtime differs from the scan's: read again
                 {grown, CacheEntry{10, 4, stored}},
             });
  const std::vector<SizeCandidate> candidates = {
      {.path = 0, .size = 10, .mtime_ms = 5}, {.path = 1, .size = 10, .mtime_ms = 5},
      {.path = 2, .size = 11, .mtime_ms = 8}, {.path = 3, .size = 10, .mtime_ms = 5},
      {.path = 4, .size = 10, .mtime_ms = 5}, {.path = 5, .size = 10, .mtime_ms = 5},
  };
  const std::vector<HashedPair> pairs = hashes_with_cache(paths, candidates, table);

  const U128 stored_value = *hex_to_u128(stored);
  const U128 fresh_value = *hex_to_u128(one_shot_hex("fresh data"));
  const U128 stale_value = *hex_to_u128(one_shot_hex("new content"));
  const U128 grown_value = *hex_to_u128(one_shot_hex("grown since the scan"));
  ASSERT_EQ(pairs.size(), 5u);
  EXPECT_EQ(paths[pairs[0].path], gone_cached);
  EXPECT_EQ(pairs[0].hash, stored_value);
  EXPECT_EQ(paths[pairs[1].path], gone_cached);
  EXPECT_EQ(pairs[1].hash, stored_value);
  EXPECT_EQ(paths[pairs[2].path], fresh);
  EXPECT_EQ(pairs[2].hash, fresh_value);
  EXPECT_EQ(paths[pairs[3].path], stale);
  EXPECT_EQ(pairs[3].hash, stale_value);
  EXPECT_EQ(paths[pairs[4].path], grown);
  EXPECT_EQ(pairs[4].hash, grown_value);

  const EntryTable expected =
      table_of(paths, {
                          {gone_cached, CacheEntry{10, 5, stored}},
                          {fresh, CacheEntry{10, 5, u128_to_hex(fresh_value)}},
                          {stale, CacheEntry{11, 8, u128_to_hex(stale_value)}},
                          {grown, CacheEntry{10, 4, stored}},
                      });
  EXPECT_EQ(table, expected);
}

// The groups that hashing every candidate whole gives, as path texts.
std::vector<std::vector<std::string>> groups_of(std::vector<HashedPair> pairs,
                                                const PathList& paths) {
  std::vector<std::vector<std::string>> out;
  for (const GroupOut& g : build_groups(std::move(pairs), paths)) {
    std::vector<std::string> texts;
    for (const PathIndex p : g.paths) {
      texts.emplace_back(paths[p]);
    }
    out.push_back(texts);
  }
  return out;
}

// Files built to defeat a first-block filter: each size holds files that
// agree on their first block but differ later, or differ in one byte at the
// start, middle or end, around and at the block's length. The filtered
// hashing must find exactly the groups of plain whole-file hashing.
TEST(HashesWithoutCache, FindsWhatWholeFileHashingFinds) {
  test_support::TempDir dir;
  const std::size_t block = kFirstBlockSize;
  std::vector<std::string> names;
  auto add = [&](const std::string& bytes) {
    names.push_back(dir.file(std::to_string(names.size()) + ".bin"));
    test_support::write_bytes(names.back(), bytes);
  };
  for (const std::size_t size :
       {block - 1, block, block + 1, 3 * block + 17, std::size_t{1}, std::size_t{0}}) {
    const std::string base = test_support::pseudo_random_bytes(size);
    add(base);
    add(base);
    for (const std::size_t at : {std::size_t{0}, size / 2, size == 0 ? 0 : size - 1}) {
      if (size == 0) {
        break;
      }
      std::string changed = base;
      changed[at] = static_cast<char>(changed[at] ^ 0x5a);
      add(changed);
      add(changed);
    }
    if (size > block) {
      // Same first block, other tail, once alone and once twice.
      std::string tail = base;
      tail.replace(block, size - block,
                   test_support::pseudo_random_bytes(size - block + 7).substr(7));
      add(tail);
      std::string other = base;
      other[size - 1] = static_cast<char>(other[size - 1] ^ 1);
      other[block] = static_cast<char>(other[block] ^ 1);
      add(other);
      add(other);
    }
  }
  // A file alone in its size and first block, and one listed twice.
  add(test_support::pseudo_random_bytes(5 * block));
  names.push_back(names.front());
  // Files that change between the scan and their reading: at the scan a and
  // b have 5,000 bytes, c and d 6,000, all with distinct first blocks; then
  // c becomes a copy of a, and its group with a must still be found.
  const std::string a = test_support::pseudo_random_bytes(5000);
  add(a);
  add(test_support::pseudo_random_bytes(5001).substr(1));
  const std::size_t c = names.size();
  add(test_support::pseudo_random_bytes(6002).substr(2));
  add(test_support::pseudo_random_bytes(6003).substr(3));

  const PathList paths = list_of(names);
  const std::vector<SizeCandidate> candidates = duplicate_size_candidates(paths);
  test_support::write_bytes(names[c], a);
  std::vector<HashedPair> whole;
  for (const SizeCandidate& c : candidates) {
    if (auto h = hash_file_xxh3_128(std::string(paths[c.path]))) {
      whole.push_back({c.path, *h});
    }
  }
  const auto expected = groups_of(whole, paths);
  ASSERT_GE(expected.size(), 16u);
  ASSERT_TRUE(std::find(expected.begin(), expected.end(),
                        std::vector<std::string>{names[c - 2], names[c]}) != expected.end());
  EXPECT_EQ(groups_of(hashes_without_cache(paths, candidates), paths), expected);
}

}  // namespace
}  // namespace twinsift
