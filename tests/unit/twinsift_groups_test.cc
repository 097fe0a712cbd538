#include "twinsift/src/groups.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

const U128 kLow{0, 1};
const U128 kHigh{0xf000000000000000ULL, 0};
const U128 kMid{0x0000000100000000ULL, 0};

TEST(BuildGroups, SortsPathsByBytesAndGroupsByHashText) {
  const std::vector<HashedPair> pairs = {
      {"C:\\a.txt", kHigh}, {"C:\\A.txt", kHigh}, {"/z", kLow},
      {"/\xC3\xA9", kLow},  {"/single", kMid},    {"/ab", kLow},
      {"/a", kLow},         {"/Z", kLow},         {"C:\\a.txt", kHigh},
  };
  const std::vector<GroupOut> expected = {
      {"00000000000000000000000000000001", {"/Z", "/a", "/ab", "/z", "/\xC3\xA9"}},
      {"f0000000000000000000000000000000", {"C:\\A.txt", "C:\\a.txt", "C:\\a.txt"}},
  };
  EXPECT_EQ(build_groups(pairs), expected);
}

TEST(BuildGroups, DropsHashesWithOnePath) {
  EXPECT_TRUE(build_groups({{"/a", kLow}, {"/b", kMid}, {"/c", kHigh}}).empty());
  EXPECT_TRUE(build_groups({}).empty());
}

TEST(EncodeOutput, CompactDocument) {
  EXPECT_EQ(encode_output(Output{}), "{\"groups\":[]}");

  Output output;
  output.groups = {
      {"00000000000000000000000000000001", {"C:\\a\\x.bin", "C:\\b\\x.bin"}},
      {"f0000000000000000000000000000000",
       {"/q\"uote", "/ctl\x01\x08\t\n\x0c\r\x1f", "/caf\xC3\xA9\x7f"}},
  };
  EXPECT_EQ(encode_output(output),
            "{\"groups\":["
            "{\"hash\":\"00000000000000000000000000000001\","
            "\"paths\":[\"C:\\\\a\\\\x.bin\",\"C:\\\\b\\\\x.bin\"]},"
            "{\"hash\":\"f0000000000000000000000000000000\","
            "\"paths\":[\"/q\\\"uote\",\"/ctl\\u0001\\b\\t\\n\\f\\r\\u001f\",\"/caf\xC3\xA9\x7f\"]}"
            "]}");
}

}  // namespace
}  // namespace twinsift
