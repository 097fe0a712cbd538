#include "twinsift/src/size_counts.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

// Counts hold through the table's growth, and a size never counted has none.
TEST(SizeCounts, CountEachSizeThroughGrowth) {
  SizeCounts counts;
  EXPECT_EQ(counts.count(5), 0u);
  for (std::uint64_t size = 0; size < 5000; ++size) {
    for (std::uint64_t k = 0; k <= size % 3; ++k) {
      counts.add(size * 4096);
    }
  }
  for (std::uint64_t size = 0; size < 5000; ++size) {
    EXPECT_EQ(counts.count(size * 4096), size % 3 + 1) << size;
  }
  EXPECT_EQ(counts.count(4095), 0u);
}

}  // namespace
}  // namespace twinsift
