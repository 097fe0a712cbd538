/*
 * Hashed pairs are sorted into groups of paths with equal hashes, and groups are written as
 * compact JSON. The tests build the pairs and groups by hand, so no file is read and the expected
 * order and bytes are exact.
 */
#include "twinsift/src/groups.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace twinsift {
namespace {

const U128 kLow{0, 1};
// Only the top bits are set: comparing the halves as signed numbers, or the low half first, would
// put this before kLow.
const U128 kHigh{0xf000000000000000ULL, 0};
const U128 kMid{0x0000000100000000ULL, 0};

PathList list_of(const std::vector<std::string>& paths) {
  return PathList(test_support::lines(paths));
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

// "/Z" (0x5A) comes before "/a" (0x61), and the byte 0xC3 sorts last only when bytes compare as
// unsigned. The path listed twice stays twice in its group, while "/single", alone with kMid,
// drops out.
TEST(BuildGroups, SortsPathsByBytesAndGroupsByHashText) {
  const PathList paths = list_of(
      {"C:\\a.txt", "C:\\A.txt", "/z", "/\xC3\xA9", "/single", "/ab", "/a", "/Z", "C:\\a.txt"});
  const std::vector<HashedPair> pairs = {
      {0, kHigh}, {1, kHigh}, {2, kLow}, {3, kLow},  {4, kMid},
      {5, kLow},  {6, kLow},  {7, kLow}, {8, kHigh},
  };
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

TEST(EncodeOutput, CompactDocument) {
  const PathList paths = list_of(
      {"C:\\a\\x.bin", "C:\\b\\x.bin", "/q\"uote", "/ctl\x01\x08\t\x0c\r\x1f", "/caf\xC3\xA9\x7f"});
  EXPECT_EQ(encode_output(Output{}, paths), "{\"groups\":[]}");

  Output output;
  output.groups = {
      {kLow, {0, 1}},
      {kHigh, {2, 3, 4}},
  };
  EXPECT_EQ(encode_output(output, paths),
            "{\"groups\":["
            "{\"hash\":\"00000000000000000000000000000001\","
            "\"paths\":[\"C:\\\\a\\\\x.bin\",\"C:\\\\b\\\\x.bin\"]},"
            "{\"hash\":\"f0000000000000000000000000000000\","
            "\"paths\":[\"/q\\\"uote\",\"/ctl\\u0001\\b\\t\\f\\r\\u001f\",\"/caf\xC3\xA9\x7f\"]}"
            "]}");
}

}  // namespace
}  // namespace twinsift
