#pragma once

// What kind of storage holds a file, as the system labels it. A label is a
// hint and no more: a virtual disk may call itself rotational, and a share
// may answer from its memory, so readers measure before they trust it.

#include <string>

namespace platform {

enum class StorageKind {
  Unknown,
  SolidState,  // no seek penalty: flash, memory
  Rotational,  // a disk with a head, for which every move costs
  Network,     // a remote file system
};

// The kind of storage that holds `path`, Unknown when the system does not
// say (or the path cannot be inspected).
StorageKind storage_kind(const std::string& path);

}  // namespace platform
