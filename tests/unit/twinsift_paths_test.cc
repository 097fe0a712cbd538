#include "twinsift/src/paths.h"

#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace twinsift {
namespace {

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
