#include "common/files.h"
#include "common/waited.h"
#include "common/win32/handle.h"

#include <winioctl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "common/platform_detail.h"
#include "common/win32/win32_text.h"

namespace platform {

using win32::Handle;
using win32::native_path;
using win32::widen;

namespace {

using detail::has_nul;

tl::unexpected<OsError> error_from(DWORD code) {
  return tl::unexpected(make_os_error(static_cast<int>(code)));
}

tl::unexpected<OsError> last_error() {
  return error_from(GetLastError());
}

bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}
bool is_separator(char c) {
  return c == '\\' || c == '/';
}
bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The path as Win32 wants it. Below the classic limit (MAX_PATH - 12, which
// CreateDirectoryW keeps even for a file name of its own) the path is handed
// over as the caller wrote it. A longer full path gets the \\?\ form, which
// skips Win32's normalisation, so it is made absolute and normalised first;
// that normalisation is the one every shorter path gets anyway.
}  // namespace

std::wstring win32::native_path(const std::string& path) {
  constexpr std::size_t kClassicLimit = MAX_PATH - 12;
  std::wstring wide = widen(path);
  if (wide.starts_with(L"\\\\?\\") || wide.starts_with(L"\\\\.\\") || wide.empty()) {
    return wide;
  }
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return wide;
  }
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (size == 0 || size >= full.size()) {
    return wide;
  }
  full.resize(size);
  if (full.size() < kClassicLimit) {
    return wide;
  }
  if (full.starts_with(L"\\\\?\\") || full.starts_with(L"\\\\.\\")) {
    return full;
  }
  if (full.size() > 2 && is_separator(full[0]) && is_separator(full[1])) {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return L"\\\\?\\" + full;
}

namespace {

tl::expected<Handle, OsError> open_file(const std::string& path, DWORD access, DWORD disposition,
                                        DWORD flags) {
  if (has_nul(path)) {
    return error_from(ERROR_INVALID_NAME);
  }
  Handle file(CreateFileW(native_path(path).c_str(), access,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          disposition, flags, nullptr));
  if (!file) {
    return last_error();
  }
  return file;
}

tl::expected<Handle, OsError> open_for_reading(const std::string& path) {
  return open_file(path, GENERIC_READ, OPEN_EXISTING,
                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
}

// Opens a file on disk for reading; a pipe, a console or another device is
// refused (opening one does not wait, reading it might).
tl::expected<Handle, OsError> open_regular(const std::string& path) {
  auto file = open_for_reading(path);
  if (file && GetFileType(file->get()) != FILE_TYPE_DISK) {
    return error_from(ERROR_INVALID_FUNCTION);
  }
  return file;
}

tl::expected<void, OsError> create_directories_wide(const std::string& path) {
  const std::wstring native = native_path(path);
  auto is_directory = [&] {
    const DWORD attributes = GetFileAttributesW(native.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  };
  if (is_directory()) {
    return {};
  }
  if (CreateDirectoryW(native.c_str(), nullptr)) {
    return {};
  }
  DWORD error = GetLastError();
  if (error == ERROR_PATH_NOT_FOUND) {
    const std::string parent = parent_path(path);
    if (!parent.empty() && parent != path) {
      if (auto made = create_directories_wide(parent); !made) {
        return made;
      }
      if (CreateDirectoryW(native.c_str(), nullptr)) {
        return {};
      }
      error = GetLastError();
    }
  }
  // Another process may have made it meanwhile; anything but a directory
  // in the way stays an error.
  if (error == ERROR_ALREADY_EXISTS && is_directory()) {
    return {};
  }
  return error_from(error);
}

// ASCII letters of `text` in lower case, as Windows matches drive, server,
// share and volume names.
std::string ascii_lower(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) {
    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return folded;
}

// The root of a path, and the volume it names.
struct PathRoot {
  // "C:", "C:\", "\", "\\server\share\", or a \\?\ or \\.\ prefix with the
  // drive, share or device it names; 0 for a relative path.
  std::size_t length = 0;
  // The same however the path spells it: "c:" for a drive, "\\server\share"
  // for a share, the device or volume name (a volume's GUID name) that a
  // \\?\ or \\.\ prefix names; empty when the path names none ("\x", "x").
  std::string volume;
};

PathRoot path_root(std::string_view p) {
  // The name at `pos` up to the next separator; `pos` moves past that too.
  auto component = [&](std::size_t& pos) {
    const std::size_t start = pos;
    while (pos < p.size() && !is_separator(p[pos])) {
      ++pos;
    }
    const std::string_view name = p.substr(start, pos - start);
    if (pos < p.size()) {
      ++pos;
    }
    return ascii_lower(name);
  };
  auto drive_at = [&](std::size_t pos) {
    const std::size_t end = pos + 2 < p.size() && is_separator(p[pos + 2]) ? pos + 3 : pos + 2;
    return PathRoot{end, ascii_lower(p.substr(pos, 2))};
  };
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    std::size_t pos = 2;
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_separator(p[3])) {
      pos = 4;
      if (p.size() >= pos + 2 && is_drive_letter(p[pos]) && p[pos + 1] == ':') {
        return drive_at(pos);
      }
      // The object names under the prefix match in any case, so "unc" too.
      const bool unc =
          p.size() > pos + 3 && ascii_lower(p.substr(pos, 3)) == "unc" && is_separator(p[pos + 3]);
      if (!unc) {
        std::string device = component(pos);
        return {pos, std::move(device)};
      }
      pos += 4;
    }
    const std::string server = component(pos);
    const std::string share = component(pos);
    return {pos, "\\\\" + server + "\\" + share};
  }
  if (p.size() >= 2 && is_drive_letter(p[0]) && p[1] == ':') {
    return drive_at(0);
  }
  return {!p.empty() && is_separator(p[0]) ? std::size_t{1} : 0, {}};
}

// The device a path lies on, as far as its text tells: its volume, from the
// full path where the text names none. A folder where another volume is
// mounted is not seen: its files count as the drive's. 0 when the full path
// cannot be had.
std::uint64_t device_of(const std::string& path) {
  std::string volume = path_root(path).volume;
  if (volume.empty()) {
    const std::wstring wide = widen(path);
    std::wstring resolved(MAX_PATH, L'\0');
    DWORD size = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(resolved.size()),
                                  resolved.data(), nullptr);
    if (size >= resolved.size()) {
      resolved.resize(size);
      size = GetFullPathNameW(wide.c_str(), size, resolved.data(), nullptr);
    }
    if (size == 0 || size >= resolved.size()) {
      return 0;
    }
    resolved.resize(size);
    volume = path_root(win32::narrow(resolved)).volume;
  }
  // FNV-1a: the run only needs volumes told apart.
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : volume) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  }
  return hash;
}

// Ticks of 100 ns between 1601-01-01 (FILETIME's epoch) and 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr std::int64_t kTicksPerSecond = 10'000'000;

// The modification time from a FILETIME count of ticks. Floor division, so a
// time before 1970 has a negative second and a sub-second part that still
// counts forwards.
void set_mtime(FileMeta& meta, std::int64_t filetime_ticks) {
  const std::int64_t ticks = filetime_ticks - kUnixEpochTicks;
  std::int64_t seconds = ticks / kTicksPerSecond;
  std::int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  meta.mtime_sec = seconds;
  meta.mtime_nsec = static_cast<std::uint32_t>(rest * 100);
}

// The metadata of an open file, but for its device and number. A handle of
// anything but a file on disk (a device, a pipe) gives the empty record.
tl::expected<FileMeta, OsError> meta_of_handle(HANDLE file) {
  FileMeta meta;
  if (GetFileType(file) != FILE_TYPE_DISK) {
    return meta;
  }
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
    return last_error();
  }
  DWORD reparse_tag = 0;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
      return last_error();
    }
    reparse_tag = tag.ReparseTag;
  }
  const bool directory = (basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const bool name_surrogate = (basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                              IsReparseTagNameSurrogate(reparse_tag);
  meta.is_regular = !directory && !name_surrogate;
  meta.size =
      standard.EndOfFile.QuadPart > 0 ? static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) : 0;
  set_mtime(meta, basic.LastWriteTime.QuadPart);
  return meta;
}

}  // namespace

void detail::close_native_file(std::intptr_t handle) {
  CloseHandle(reinterpret_cast<HANDLE>(handle));
}

int detail::close_native_file_checked(std::intptr_t handle) {
  return static_cast<int>(Handle(reinterpret_cast<HANDLE>(handle)).close_checked());
}

tl::expected<std::string, OsError> read_file(const std::string& path) {
  auto opened = detail::open_counted([&] { return open_for_reading(path); });
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  const detail::ClosedAtEnd closed;
  const Handle file = std::move(*opened);
  try {
    std::string content;
    LARGE_INTEGER size{};
    if (GetFileType(file.get()) == FILE_TYPE_DISK && GetFileSizeEx(file.get(), &size) &&
        size.QuadPart > 0) {
      content.reserve(static_cast<std::size_t>(size.QuadPart));
    }
    std::array<char, 65536> buffer;
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
        // The writer of a pipe closing is its end, not a failure.
        if (GetLastError() == ERROR_BROKEN_PIPE) {
          return content;
        }
        return last_error();
      }
      if (n == 0) {
        return content;
      }
      content.append(buffer.data(), n);
    }
  } catch (const std::bad_alloc&) {
    return tl::unexpected(out_of_memory_error());
  } catch (const std::length_error&) {
    return tl::unexpected(out_of_memory_error());
  }
}

tl::expected<OutputFile, OsError> OutputFile::create(const std::string& path) {
  return detail::retry_for_resources([&]() -> tl::expected<OutputFile, OsError> {
    auto opened = open_file(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
    if (!opened) {
      return tl::unexpected(opened.error());
    }
    return OutputFile(reinterpret_cast<std::intptr_t>(opened->release()));
  });
}

tl::expected<void, OsError> OutputFile::write(std::string_view bytes) {
  if (!win32::write_all(reinterpret_cast<HANDLE>(m_handle), bytes)) {
    return last_error();
  }
  return {};
}

tl::expected<void, OsError> create_directories(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  if (has_nul(path)) {
    return error_from(ERROR_INVALID_NAME);
  }
  return create_directories_wide(path);
}

std::string parent_path(const std::string& path) {
  const std::size_t root = path_root(path).length;
  std::size_t end = path.size();
  while (end > root && is_separator(path[end - 1])) {
    --end;
  }
  if (end == root) {
    return "";
  }
  while (end > root && !is_separator(path[end - 1])) {
    --end;
  }
  while (end > root && is_separator(path[end - 1])) {
    --end;
  }
  return path.substr(0, end);
}

tl::expected<FileMeta, OsError> file_meta(const std::string& path) {
  if (has_nul(path)) {
    return error_from(ERROR_INVALID_NAME);
  }
  // One call without a handle serves plain files and folders. A reparse
  // point must be followed, and a device answers like an empty file, so
  // those, and empty files with them, take the way through a handle.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (GetFileAttributesExW(native_path(path).c_str(), GetFileExInfoStandard, &data) &&
      (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    const std::uint64_t size =
        (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    const bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (directory || size > 0) {
      FileMeta meta;
      meta.is_regular = !directory;
      meta.size = size;
      meta.device = device_of(path);
      set_mtime(meta, (static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                          data.ftLastWriteTime.dwLowDateTime);
      return meta;
    }
  }
  // No access right beyond the attributes is needed; backup semantics let the
  // same call open folders, and without FILE_FLAG_OPEN_REPARSE_POINT links
  // are followed to what they name.
  auto opened = open_file(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  auto meta = meta_of_handle(opened->get());
  if (meta && meta->is_regular) {
    meta->device = device_of(path);
  }
  return meta;
}

namespace {

// What tells a file apart from every other on the system.
std::optional<BY_HANDLE_FILE_INFORMATION> identity_of(const std::string& path) {
  auto opened = open_file(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!opened || !GetFileInformationByHandle(opened->get(), &info)) {
    return std::nullopt;
  }
  return info;
}

}  // namespace

std::uint64_t file_number(const std::string& path) {
  const auto info = identity_of(path);
  return info ? (static_cast<std::uint64_t>(info->nFileIndexHigh) << 32) | info->nFileIndexLow : 0;
}

tl::expected<void, OsError> set_modified_time(const std::string& path,
                                              std::chrono::system_clock::time_point time) {
  auto opened = open_file(path, FILE_WRITE_ATTRIBUTES, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  const auto ticks = std::chrono::duration_cast<
                         std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(
                         time.time_since_epoch())
                         .count() +
                     kUnixEpochTicks;
  FILETIME written{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(opened->get(), nullptr, nullptr, &written)) {
    return last_error();
  }
  return {};
}

std::optional<std::uint64_t> data_place(const std::string& path) {
  auto opened = open_file(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING, 0);
  if (!opened) {
    return std::nullopt;
  }
  STARTING_VCN_INPUT_BUFFER start{};
  // The head of the map and its first extent.
  alignas(RETRIEVAL_POINTERS_BUFFER) char room[sizeof(RETRIEVAL_POINTERS_BUFFER) + 16] = {};
  auto* map = reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(room);
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(opened->get(), FSCTL_GET_RETRIEVAL_POINTERS, &start, sizeof start,
                                  map, sizeof room, &got, nullptr);
  // More extents than fit the room is no failure: the first one is in. An
  // extent without clusters (Wine answers so for every file) tells nothing.
  if ((!ok && GetLastError() != ERROR_MORE_DATA) || map->ExtentCount == 0 ||
      map->Extents[0].NextVcn.QuadPart <= map->StartingVcn.QuadPart ||
      map->Extents[0].Lcn.QuadPart < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(map->Extents[0].Lcn.QuadPart);
}

bool same_file(const std::string& a, const std::string& b) {
  const auto first = identity_of(a);
  const auto second = first ? identity_of(b) : first;
  return first && second && first->dwVolumeSerialNumber == second->dwVolumeSerialNumber &&
         first->nFileIndexHigh == second->nFileIndexHigh &&
         first->nFileIndexLow == second->nFileIndexLow;
}

void own_file_table() {}

tl::expected<InputFile, OsError> InputFile::open(const std::string& path) {
  return detail::retry_for_resources([&]() -> tl::expected<InputFile, OsError> {
    auto file = open_regular(path);
    if (!file) {
      return tl::unexpected(file.error());
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file->get(), &size)) {
      return last_error();
    }
    return InputFile(reinterpret_cast<std::intptr_t>(file->release()),
                     size.QuadPart > 0 ? static_cast<std::uint64_t>(size.QuadPart) : 0);
  });
}

tl::expected<InputFile::Told, OsError> InputFile::read_telling(std::span<std::byte> buffer) {
  // Windows cannot be asked whether the data is in memory: a read that took
  // longer than memory takes waited.
  const auto started = std::chrono::steady_clock::now();
  auto n = read(buffer);
  if (!n) {
    return tl::unexpected(n.error());
  }
  return Told{*n, waited::for_device(std::chrono::steady_clock::now() - started, *n)};
}

tl::expected<FileMeta, OsError> InputFile::meta() const {
  return meta_of_handle(reinterpret_cast<HANDLE>(m_handle));
}

// Opened with FILE_FLAG_SEQUENTIAL_SCAN already.
void InputFile::advise_sequential() {}

PathResolver::~PathResolver() = default;

tl::expected<FileMeta, OsError> PathResolver::meta(std::string_view path) {
  return file_meta(std::string(path));
}

tl::expected<std::size_t, OsError> InputFile::read(std::span<std::byte> buffer) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD n = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), buffer.data(), want, &n, nullptr)) {
    return last_error();
  }
  return static_cast<std::size_t>(n);
}

std::string join_path(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  const bool bare_drive = dir.size() == 2 && is_drive_letter(dir[0]) && dir[1] == ':';
  if (!dir.empty() && !is_separator(dir.back()) && !bare_drive) {
    joined.push_back('\\');
  }
  joined.append(name);
  return joined;
}

std::string tool_argument_path(std::string_view path) {
  if (!path.empty() && path.front() == '-') {
    return ".\\" + std::string(path);
  }
  return std::string(path);
}

}  // namespace platform
