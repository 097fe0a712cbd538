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

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace twinsift {
namespace {

std::string one_shot_hex(const std::string& bytes) {
  const XXH128_hash_t d = XXH3_128bits(bytes.data(), bytes.size());
  return u128_to_hex(U128{d.high64, d.low64});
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
  const std::vector<SizeCandidate> candidates = {
      {fresh, 10, 5}, {gone_cached, 10, 5}, {stale, 11, 8}, {gone, 10, 5}, {gone_cached, 10, 5},
  };
  const std::vector<HashedPair> pairs = hash_candidates(candidates, table);

  const U128 stored_value = *hex_to_u128(stored);
  const U128 fresh_value = *hex_to_u128(one_shot_hex("fresh data"));
  const U128 stale_value = *hex_to_u128(one_shot_hex("new content"));
  ASSERT_EQ(pairs.size(), 4u);
  EXPECT_EQ(pairs[0].path, gone_cached);
  EXPECT_EQ(pairs[0].hash, stored_value);
  EXPECT_EQ(pairs[1].path, gone_cached);
  EXPECT_EQ(pairs[1].hash, stored_value);
  EXPECT_EQ(pairs[2].path, fresh);
  EXPECT_EQ(pairs[2].hash, fresh_value);
  EXPECT_EQ(pairs[3].path, stale);
  EXPECT_EQ(pairs[3].hash, stale_value);

  const EntryTable expected = {
      {gone_cached, CacheEntry{10, 5, stored}},
      {fresh, CacheEntry{10, 5, u128_to_hex(fresh_value)}},
      {stale, CacheEntry{11, 8, u128_to_hex(stale_value)}},
  };
  EXPECT_EQ(table, expected);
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
