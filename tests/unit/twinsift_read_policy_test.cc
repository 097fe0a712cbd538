#include "twinsift/src/read_policy.h"

#include <string>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

TEST(ReadPolicy, EachKindHasItsDepths) {
  const struct {
    ReadKind kind;
    Depths depths;
  } cases[] = {
      {ReadKind::Memory, {6, 6}},
      {ReadKind::Head, {1, 1}},
      {ReadKind::Solid, {32, 8}},
      {ReadKind::Share, {32, 4}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(depths_of(c.kind, 6), c.depths) << static_cast<int>(c.kind);
  }
  EXPECT_EQ(depths_of(ReadKind::Memory, 0), (Depths{1, 1}));
}

TEST(ReadPolicy, ADeviceIsTakenForWhatItsLabelSays) {
  EXPECT_EQ(kind_from_label(platform::StorageKind::Rotational), ReadKind::Head);
  EXPECT_EQ(kind_from_label(platform::StorageKind::Unknown), ReadKind::Head);
  EXPECT_EQ(kind_from_label(platform::StorageKind::SolidState), ReadKind::Solid);
  EXPECT_EQ(kind_from_label(platform::StorageKind::Network), ReadKind::Share);
}

// A sample none of whose reads waited is in memory, and is read as an SSD
// or a share once reads wait; one that reached data lying apart sooner than
// a head can was read from a disk without one.
TEST(ReadPolicy, TheCheckFindsMemoryAndDisksWithoutAHead) {
  using std::chrono::microseconds;
  const struct {
    ReadKind before;
    bool waited;
    microseconds median;
    Found found;
  } cases[] = {
      // Reads from memory tell nothing of a head, however long they took.
      {ReadKind::Head, false, microseconds(9000), {ReadKind::Memory, ReadKind::Solid}},
      {ReadKind::Head, false, microseconds(30), {ReadKind::Memory, ReadKind::Solid}},
      {ReadKind::Share, false, microseconds(30), {ReadKind::Memory, ReadKind::Share}},
      {ReadKind::Head, true, microseconds(9000), {ReadKind::Head, ReadKind::Head}},
      {ReadKind::Head, true, microseconds(1500), {ReadKind::Head, ReadKind::Head}},
      {ReadKind::Head, true, microseconds(1499), {ReadKind::Solid, ReadKind::Solid}},
      {ReadKind::Share, true, microseconds(230), {ReadKind::Share, ReadKind::Share}},
      {ReadKind::Solid, true, microseconds(9000), {ReadKind::Solid, ReadKind::Solid}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(after_check(c.before, c.waited, c.median), c.found)
        << static_cast<int>(c.before) << " " << c.waited << " " << c.median.count();
  }
}

platform::StorageKind network(const std::string&) {
  return platform::StorageKind::Network;
}

// A device's entry is made once, from its label, and kept.
TEST(DeviceKinds, KnownFromTheLabelAndKept) {
  DeviceKinds kinds(network);
  DeviceKinds::Known& first = kinds.of(DeviceNumber{3}, "/a");
  EXPECT_EQ(first.found, (Found{ReadKind::Share, ReadKind::Share}));
  EXPECT_FALSE(first.checked);
  first = {{ReadKind::Memory, ReadKind::Share}, true};
  EXPECT_EQ(kinds.of(DeviceNumber{3}, "/b").found.kind, ReadKind::Memory);
  EXPECT_EQ(&kinds.of(DeviceNumber{3}, "/b"), &first);
  EXPECT_EQ(kinds.of(DeviceNumber{4}, "/c").found.kind, ReadKind::Share);
}

}  // namespace
}  // namespace twinsift
