#include "twinsift/src/scan.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace twinsift {
namespace {

// Candidates per size, each list in result order; the order of the sizes
// themselves is not part of the contract.
std::map<std::uint64_t, std::vector<std::string>> by_size(const std::vector<SizeCandidate>& c) {
  std::map<std::uint64_t, std::vector<std::string>> out;
  for (const SizeCandidate& s : c) {
    out[s.size].emplace_back(s.path);
  }
  return out;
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

  const std::vector<std::string_view> paths = {b, c, sub, a, missing, e, b, f, a_nul};
  const auto result = duplicate_size_candidates(paths);
  const std::map<std::uint64_t, std::vector<std::string>> expected = {{0, {e, f}}, {10, {b, a, b}}};
  EXPECT_EQ(by_size(result), expected);
  ASSERT_EQ(result.size(), 5u);
  // Each size forms one block of the result.
  EXPECT_EQ(result[0].size, result[result[0].size == 0 ? 1 : 2].size);
}

TEST(DuplicateSizeCandidates, NothingSharedOrNothingListed) {
  test_support::TempDir dir;
  test_support::write_bytes(dir.file("x"), "1");
  test_support::write_bytes(dir.file("y"), "22");
  const std::string x = dir.file("x"), y = dir.file("y");
  EXPECT_TRUE(duplicate_size_candidates({x, y}).empty());
  EXPECT_TRUE(duplicate_size_candidates({}).empty());
}

TEST(DuplicateSizeCandidates, ModificationTimeInMilliseconds) {
  test_support::TempDir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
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
  ASSERT_GE(stored.time_since_epoch().count(), 1'600'000'000'000LL);

  const auto result = duplicate_size_candidates({a, b});
  ASSERT_EQ(result.size(), 2u);
  EXPECT_EQ(result[0].mtime_ms, static_cast<std::uint64_t>(stored.time_since_epoch().count()));
  EXPECT_EQ(result[1].mtime_ms, 0u);
}

TEST(DuplicateSizeCandidates, ManyMorePathsThanWorkers) {
  test_support::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) {
    names.push_back(dir.file(std::to_string(i) + ".dat"));
    test_support::write_bytes(names.back(), std::string(static_cast<std::size_t>(i / 2), 'x'));
  }
  const std::vector<std::string_view> paths(names.begin(), names.end());
  std::map<std::uint64_t, std::vector<std::string>> expected;
  for (std::size_t i = 0; i < names.size(); ++i) {
    expected[i / 2].push_back(names[i]);
  }
  EXPECT_EQ(by_size(duplicate_size_candidates(paths)), expected);
}

}  // namespace
}  // namespace twinsift
