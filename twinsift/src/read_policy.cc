/*
 * Maps a storage label to a kind of read, and a kind to its depths. A device starts with its
 * label's kind for both fields of its entry; after_check works out the pair that a sample of reads
 * supports.
 */
#include "twinsift/src/read_policy.h"

#include <algorithm>

namespace twinsift {

Depths depths_of(ReadKind kind, std::size_t processors) {
  switch (kind) {
    case ReadKind::Memory:
      return {std::max<std::size_t>(processors, 1), std::max<std::size_t>(processors, 1)};
    case ReadKind::Head:
      return {1, 1};
    case ReadKind::Solid:
      return {32, 8};
    case ReadKind::Share:
      return {32, 4};
  }
  return {1, 1};
}

ReadKind kind_from_label(platform::StorageKind label) {
  switch (label) {
    case platform::StorageKind::SolidState:
      return ReadKind::Solid;
    case platform::StorageKind::Network:
      return ReadKind::Share;
    case platform::StorageKind::Rotational:
    case platform::StorageKind::Unknown:
      break;
  }
  return ReadKind::Head;
}

Found after_check(ReadKind kind, bool waited, std::chrono::nanoseconds median) {
  const bool no_head = !waited || median < kHeadReach;
  // Only Head can change: a median of 0.2 ms makes it Solid, exactly 1.5 ms leaves it Head.
  const ReadKind waiting = kind == ReadKind::Head && no_head ? ReadKind::Solid : kind;
  return {waited ? waiting : ReadKind::Memory, waiting};
}

DeviceKinds::Known& DeviceKinds::of(DeviceNumber device, const std::string& path) {
  auto [at, made] = m_known.try_emplace(device);
  // The label is asked for only once per device, so later calls keep what the entry holds.
  if (made) {
    const ReadKind kind = kind_from_label(m_label(path));
    at->second.found = {kind, kind};
  }
  return at->second;
}

}  // namespace twinsift
