#include "twinsift/src/hashing.h"

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "tests/support/test_support.h"
#include "twinsift/src/groups.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace twinsift {
namespace {

std::string one_shot_hex(const std::string& bytes) {
  const XXH128_hash_t d = XXH3_128bits(bytes.data(), bytes.size());
  return u128_to_hex(U128{d.high64, d.low64});
}

PathList list_of(const std::vector<std::string>& paths) {
  return PathList(test_support::lines(paths));
}

TEST(HashFile, MatchesKnownAndOneShotDigests) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.file("empty"), "");
  auto empty = hash_file_xxh3_128(dir.file("empty"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(u128_to_hex(*empty), "99aa06d3014798d86001c324468d497f");

  // Sizes around the 1 MiB read size, so the last chunk is full, short or one byte.
  for (std::size_t size : {std::size_t{1}, std::size_t{1} << 20, (std::size_t{1} << 20) + 1,
                           (std::size_t{5} << 19) + 123}) {
    const std::string bytes = test_support::pseudo_random_bytes(size);
    test_support::write_bytes(dir.file("data"), bytes);
    auto hash = hash_file_xxh3_128(dir.file("data"));
    ASSERT_TRUE(hash) << size;
    EXPECT_EQ(u128_to_hex(*hash), one_shot_hex(bytes)) << size;
  }
}

TEST(HashFile, ReportsOpenFailure) {
  test_support::TempDir dir;
  auto hash = hash_file_xxh3_128(dir.file("missing"));
  ASSERT_FALSE(hash);
  EXPECT_FALSE(hash.error().text.empty());
}

TEST(HashCandidates, ReusesStoredHashesAndRecordsNewOnes) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.file("fresh"), "fresh data");
  test_support::write_bytes(dir.file("stale"), "new content");
  const std::string fresh = dir.file("fresh");
  const std::string stale = dir.file("stale");
  // Not on disk: served from the table, so it must never be opened.
  const std::string gone_cached = dir.file("gone-cached");
  const std::string gone = dir.file("gone");
  const std::string stored = "0123456789ABCDEF0123456789ABCDEF";

  EntryTable table = {
      {gone_cached, CacheEntry{10, 5, stored}},
      {stale, CacheEntry{11, 7, stored}},  // mtime differs from the scan's: read again
  };
  const PathList paths = list_of({fresh, gone_cached, stale, gone, gone_cached});
  const std::vector<SizeCandidate> candidates = {
      {0, 10, 5}, {1, 10, 5}, {2, 11, 8}, {3, 10, 5}, {4, 10, 5},
  };
  const std::vector<HashedPair> pairs = hash_candidates(paths, candidates, table);

  const U128 stored_value = *hex_to_u128(stored);
  const U128 fresh_value = *hex_to_u128(one_shot_hex("fresh data"));
  const U128 stale_value = *hex_to_u128(one_shot_hex("new content"));
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(paths[pairs[0].path], gone_cached);
  EXPECT_EQ(pairs[0].hash, stored_value);
  EXPECT_EQ(paths[pairs[1].path], gone_cached);
  EXPECT_EQ(pairs[1].hash, stored_value);
  EXPECT_EQ(paths[pairs[2].path], fresh);
  EXPECT_EQ(pairs[2].hash, fresh_value);
  EXPECT_EQ(paths[pairs[3].path], stale);
  EXPECT_EQ(pairs[3].hash, stale_value);

  const EntryTable expected = {
      {gone_cached, CacheEntry{10, 5, stored}},
      {fresh, CacheEntry{10, 5, u128_to_hex(fresh_value)}},
      {stale, CacheEntry{11, 8, u128_to_hex(stale_value)}},
  };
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
TEST(HashDuplicateCandidates, FindsWhatWholeFileHashingFinds) {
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

  const PathList paths = list_of(names);
  const std::vector<SizeCandidate> candidates = duplicate_size_candidates(paths);
  std::vector<HashedPair> whole;
  for (const SizeCandidate& c : candidates) {
    if (auto h = hash_file_xxh3_128(std::string(paths[c.path]))) {
      whole.push_back({c.path, *h});
    }
  }
  const auto expected = groups_of(whole, paths);
  ASSERT_GE(expected.size(), 15u);
  EXPECT_EQ(groups_of(hash_duplicate_candidates(paths, candidates), paths), expected);
}

#ifndef _WIN32
// A listed file replaced by a FIFO after the size scan: hashing must give up
// on it at once instead of waiting for a writer that never comes.
TEST(HashFile, AFifoIsRefusedWithoutWaiting) {
  test_support::TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto done = std::make_shared<std::promise<bool>>();
  auto failed = done->get_future();
  std::thread([done, fifo] { done->set_value(!hash_file_xxh3_128(fifo)); }).detach();
  ASSERT_EQ(failed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(failed.get());
}
#endif

}  // namespace
}  // namespace twinsift
