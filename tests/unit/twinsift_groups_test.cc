/*
 * Checks how pairs of hash and path index become groups of duplicates, and how those groups become
 * JSON text. Paths are named by their position in a PathList, so the pairs and groups of a test
 * must number them in the order its names are listed. Groups are flattened to one line each before
 * comparing, which covers their order, their paths' order and their contents at once. Both steps
 * have a small case written out by hand and a large one whose expected text the test builds
 * itself.
 */
#include "twinsift/src/groups.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace twinsift {
namespace {

// Each value is {hi, lo}, and hi weighs more: kLow sorts before kMid and kMid before kHigh, as
// their hex texts do.
const U128 kLow{0, 1};
const U128 kHigh{0xf000000000000000ULL, 0};
const U128 kMid{0x0000000100000000ULL, 0};

PathList list_of(const std::vector<std::string>& paths) {
  return PathList(test_support::lines(paths));
}

// The document's pieces as one text.
std::string joined(const std::vector<std::string>& pieces) {
  std::string text;
  for (const std::string& piece : pieces) {
    text += piece;
  }
  return text;
}

// The groups as "<hash hex>: path path ...".
std::vector<std::string> texts(const std::vector<GroupOut>& groups, const PathList& paths) {
  std::vector<std::string> out;
  for (const GroupOut& g : groups) {
    std::string line = u128_to_hex(g.hash);
    line += ':';
    for (const PathIndex p : g.paths) {
      line += ' ';
      line += paths[p];
    }
    out.push_back(line);
  }
  return out;
}

TEST(BuildGroups, SortsPathsByBytesAndGroupsByHashText) {
  const PathList paths = list_of(
      {"C:\\a.txt", "C:\\A.txt", "/z", "/\xC3\xA9", "/single", "/ab", "/a", "/Z", "C:\\a.txt"});
  // kHigh comes first here but last in the result, and kMid has one path and drops out. Indices 0
  // and 8 hold the same text and both stay in the group.
  const std::vector<HashedPair> pairs = {
      {0, kHigh}, {1, kHigh}, {2, kLow}, {3, kLow},  {4, kMid},
      {5, kLow},  {6, kLow},  {7, kLow}, {8, kHigh},
  };
  // Bytes compare as unsigned: Z (0x5A) goes before a (0x61), and 0xC3 after z (0x7A).
  const std::vector<std::string> expected = {
      "00000000000000000000000000000001: /Z /a /ab /z /\xC3\xA9",
      "f0000000000000000000000000000000: C:\\A.txt C:\\a.txt C:\\a.txt",
  };
  EXPECT_EQ(texts(build_groups(pairs, paths), paths), expected);
}

TEST(BuildGroups, DropsHashesWithOnePath) {
  const PathList paths = list_of({"/a", "/b", "/c"});
  EXPECT_TRUE(build_groups({{0, kLow}, {1, kMid}, {2, kHigh}}, paths).empty());
  EXPECT_TRUE(build_groups({}, paths).empty());
}

// Enough pairs that they are split by their hashes' first bytes before any
// comparison, with hashes that differ only in a lower byte of `hi`, only in
// `lo`, or in the first byte alone: the groups are the same as those taken
// from an ordered map.
TEST(BuildGroups, ManyPairsGroupAsAnOrderedMapWould) {
  std::vector<std::string> names;
  std::vector<HashedPair> pairs;
  // A fixed seed and wrapping unsigned arithmetic give the same data on every run.
  std::uint64_t state = 1;
  auto next = [&] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return state;
  };
  std::vector<U128> hashes;
  for (int k = 0; k < 3000; ++k) {
    switch (k % 4) {
      case 0:
        hashes.push_back({next(), next()});
        break;
      case 1:
        hashes.push_back({0x5a5a000000000000u | (next() & 0xffffu), 0});
        break;
      case 2:
        // Only 256 values of `lo` are possible for 750 draws, so equal hashes recur in the list
        // and their pairs must land in one group.
        hashes.push_back({0x5a5a5a5a5a5a5a5au, next() & 0xff});
        break;
      default:
        hashes.push_back({next() & 0xff00000000000000u, 7});
        break;
    }
  }
  std::map<U128, std::set<std::string>> expected;
  for (std::size_t i = 0; i < 9000; ++i) {
    const U128 hash = hashes[next() % hashes.size()];
    std::string name = "/";
    name += std::to_string(next() % 100000);
    name += '-';
    // The index makes every name unique, so the set drops none; the random number before it keeps
    // path order apart from index order.
    name += std::to_string(i);
    names.push_back(name);
    pairs.push_back({static_cast<PathIndex>(i), hash});
    expected[hash].insert(names.back());
  }
  std::vector<std::string> lines;
  for (const auto& [hash, group] : expected) {
    if (group.size() >= 2) {
      std::string line = u128_to_hex(hash) + ':';
      for (const std::string& name : group) {
        line += ' ';
        line += name;
      }
      lines.push_back(line);
    }
  }
  // Guards against a comparison of few or no groups.
  ASSERT_GT(lines.size(), 500u);
  const PathList paths = list_of(names);
  EXPECT_EQ(texts(build_groups(pairs, paths), paths), lines);
}

TEST(EncodeOutput, CompactDocument) {
  const PathList paths = list_of(
      {"C:\\a\\x.bin", "C:\\b\\x.bin", "/q\"uote", "/ctl\x01\x08\t\x0c\r\x1f", "/caf\xC3\xA9\x7f"});
  EXPECT_EQ(joined(encode_output(Output{}, paths)), "{\"groups\":[]}");

  Output output;
  output.groups = {
      {kLow, {0, 1}},
      {kHigh, {2, 3, 4}},
  };
  EXPECT_EQ(joined(encode_output(output, paths)),
            "{\"groups\":["
            "{\"hash\":\"00000000000000000000000000000001\","
            "\"paths\":[\"C:\\\\a\\\\x.bin\",\"C:\\\\b\\\\x.bin\"]},"
            "{\"hash\":\"f0000000000000000000000000000000\","
            "\"paths\":[\"/q\\\"uote\",\"/ctl\\u0001\\b\\t\\f\\r\\u001f\",\"/caf\xC3\xA9\x7f\"]}"
            "]}");
}

// A document of many groups is written in pieces, on several threads: cut
// between groups, and together the same text as one written group by group.
TEST(EncodeOutput, ManyGroupsInPiecesCutBetweenGroups) {
  std::vector<std::string> names;
  Output output;
  std::string expected = "{\"groups\":[";
  for (std::uint64_t g = 0; g < 4000; ++g) {
    GroupOut group{{g, ~g}, {}};
    expected += g == 0 ? "{" : ",{";
    expected += "\"hash\":\"" + u128_to_hex(group.hash) + "\",\"paths\":[";
    for (int k = 0; k < 5; ++k) {
      // The index is taken before the name is added, so it is that name's position: g = 2, k = 3
      // gives 13. The quote in each name makes every path need escaping.
      group.paths.push_back(static_cast<PathIndex>(names.size()));
      names.push_back("/d" + std::to_string(g) + "/\"" + std::to_string(k));
      expected += k == 0 ? "\"" : ",\"";
      expected += "/d" + std::to_string(g) + "/\\\"" + std::to_string(k) + "\"";
    }
    expected += "]}";
    output.groups.push_back(std::move(group));
  }
  expected += "]}";
  const PathList paths = list_of(names);
  const std::vector<std::string> pieces = encode_output(output, paths);
  ASSERT_GT(pieces.size(), 1u);
  for (std::size_t k = 1; k < pieces.size(); ++k) {
    // The comma between two groups opens the later piece, so joining needs no separator.
    EXPECT_EQ(pieces[k].substr(0, 9), ",{\"hash\":") << k;
  }
  EXPECT_EQ(joined(pieces), expected);
}

}  // namespace
}  // namespace twinsift
