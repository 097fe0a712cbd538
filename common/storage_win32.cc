#include <string>
#include <vector>

#include "common/storage.h"
#include "common/win32/handle.h"

#include <winioctl.h>

namespace platform {
namespace {

using win32::Handle;

// The root of the volume that holds `path` ("C:\", "\\server\share\", or a
// folder a volume is mounted on); empty when the system cannot tell.
std::wstring volume_root(const std::string& path) {
  const std::wstring native = win32::native_path(path);
  std::vector<wchar_t> root(native.size() + MAX_PATH + 1);
  if (!GetVolumePathNameW(native.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
    return {};
  }
  return root.data();
}

// Whether the disk under a local volume has to move a head to get at data,
// as its driver reports it; Unknown when it does not answer.
StorageKind seek_penalty(const std::wstring& root) {
  wchar_t name[MAX_PATH] = {};
  if (!GetVolumeNameForVolumeMountPointW(root.c_str(), name, MAX_PATH)) {
    return StorageKind::Unknown;
  }
  // "\\?\Volume{…}\" names the volume's root folder; without the last
  // backslash it names the volume itself, which takes the query. The query
  // needs no access rights.
  std::wstring volume = name;
  if (!volume.empty() && volume.back() == L'\\') {
    volume.pop_back();
  }
  Handle device(CreateFileW(volume.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr));
  if (!device) {
    return StorageKind::Unknown;
  }
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceSeekPenaltyProperty;
  query.QueryType = PropertyStandardQuery;
  DEVICE_SEEK_PENALTY_DESCRIPTOR answer{};
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &answer,
                       sizeof answer, &returned, nullptr) ||
      returned < sizeof answer) {
    return StorageKind::Unknown;
  }
  return answer.IncursSeekPenalty ? StorageKind::Rotational : StorageKind::SolidState;
}

}  // namespace

StorageKind storage_kind(const std::string& path) {
  const std::wstring root = volume_root(path);
  if (root.empty()) {
    return StorageKind::Unknown;
  }
  if (GetDriveTypeW(root.c_str()) == DRIVE_REMOTE) {
    return StorageKind::Network;
  }
  return seek_penalty(root);
}

}  // namespace platform
