#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include "common/posix/fd.h"
#include "common/storage.h"

namespace platform {
namespace {

#ifdef __linux__
// File systems whose data comes over a network (statfs f_type, from the
// kernel's magic.h and the file systems' own sources).
bool is_network_file_system(std::uint64_t type) {
  switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x73757245:  // Coda
    case 0x5346414F:  // AFS
    case 0x00C36400:  // Ceph
    case 0x013111A8:  // IBRIX
    case 0x47504653:  // GPFS
    case 0x0BD00BD0:  // Lustre
      return true;
    default:
      return false;
  }
}

// The first byte of a small sysfs file; 0 when it cannot be read.
char first_byte(const std::string& path) {
  posix::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char c = 0;
  if (!fd.valid() || ::read(fd.get(), &c, 1) != 1) {
    return 0;
  }
  return c;
}

// The rotational flag of the block device `device`'s queue; a partition has
// none of its own and takes its disk's, one folder up.
StorageKind block_device_kind(dev_t device) {
  const std::string base =
      "/sys/dev/block/" + std::to_string(major(device)) + ':' + std::to_string(minor(device)) + '/';
  for (const char* queue : {"queue/rotational", "../queue/rotational"}) {
    switch (first_byte(base + queue)) {
      case '0':
        return StorageKind::SolidState;
      case '1':
        return StorageKind::Rotational;
      default:
        break;
    }
  }
  return StorageKind::Unknown;
}
#endif

}  // namespace

StorageKind storage_kind(const std::string& path) {
#ifdef __linux__
  struct statfs fs {};
  if (::statfs(path.c_str(), &fs) == 0 &&
      is_network_file_system(static_cast<std::uint64_t>(fs.f_type))) {
    return StorageKind::Network;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return StorageKind::Unknown;
  }
  return block_device_kind(st.st_dev);
#else
  (void)path;
  return StorageKind::Unknown;
#endif
}

}  // namespace platform
