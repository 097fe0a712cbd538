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
  const ReadKind waiting = kind == ReadKind::Head && median < kHeadReach ? ReadKind::Solid : kind;
  return {waited ? waiting : ReadKind::Memory, waiting};
}

DeviceKinds::Known& DeviceKinds::of(DeviceNumber device, const std::string& path) {
  for (auto& [number, known] : m_known) {
    if (number == device) {
      return *known;
    }
  }
  auto known = std::make_unique<Known>();
  const ReadKind kind = kind_from_label(m_label(path));
  known->found = {kind, kind};
  m_known.emplace_back(device, std::move(known));
  return *m_known.back().second;
}

}  // namespace twinsift
