#include "twinsift/src/paths.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/text.h"
#include "tests/support/test_support.h"

namespace twinsift {
namespace {

// A path keeps its place as an offset of 32 bits into a stretch of the text;
// a text past 4 GiB starts new stretches. With stretches of a few bytes, each
// path must still be the one the paths-list rule gives.
TEST(PathList, GivesThePathsOfTheListAcrossStretches) {
  const std::string texts[] = {
      "/a\n/bb\n\n  /ccc  \r\n/dddd\n",
      "/12345678\n\n\n\n\n\n\n\n\n\n/x\n/y",
      "\n\n   \n/abcdefgh",
      "",
  };
  for (const std::string& text : texts) {
    const std::vector<std::string_view> want = text::split_paths_list(text);
    for (const std::uint64_t stretch :
         {std::uint64_t{9}, std::uint64_t{12}, std::uint64_t{1} << 32}) {
      const PathList paths(text, stretch);
      ASSERT_EQ(paths.size(), want.size()) << text;
      for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(paths[static_cast<PathIndex>(i)], want[i]) << text << " " << stretch;
      }
    }
  }
  EXPECT_THROW(PathList("/a\n/123456789\n", 9), std::length_error);
}

TEST(PathKeys, FindsEachTextWhereItIsListedFirst) {
  const PathList paths(test_support::lines({"/x", "/y", "/x", "/Y"}));
  const PathKeys keys(paths);
  // In list order, so the look-up that tries the next positions first meets
  // the repeated "/x" at position 2 and must still give its first one.
  EXPECT_EQ(keys.find("/x"), 0u);
  EXPECT_EQ(keys.find("/y"), 1u);
  EXPECT_EQ(keys.find("/x"), 0u);
  EXPECT_EQ(keys.find("/Y"), 3u);
  EXPECT_EQ(keys.find("/y"), 1u);
  EXPECT_EQ(keys.find("/z"), std::nullopt);
  EXPECT_EQ(keys.find(""), std::nullopt);
  EXPECT_EQ(keys.repeats(), (std::vector<RepeatedPath>{{2, 0}}));
}

}  // namespace
}  // namespace twinsift
