#pragma once

// Pieces the Win32 implementation files share; for them only.

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

namespace platform::win32 {

// Owns a kernel handle; both null and INVALID_HANDLE_VALUE mean "none", since
// Win32 functions disagree on which one they return for a failure.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : m_handle(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      reset();
      m_handle = std::exchange(other.m_handle, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }
  HANDLE release() { return std::exchange(m_handle, nullptr); }
  void reset() {
    if (m_handle != nullptr) {
      CloseHandle(m_handle);
      m_handle = nullptr;
    }
  }
  // Closes and reports the error CloseHandle gives (0 for none): for a
  // written file that is where a delayed write failure can show up.
  DWORD close_checked() {
    HANDLE h = std::exchange(m_handle, nullptr);
    return h != nullptr && !CloseHandle(h) ? GetLastError() : 0;
  }

 private:
  HANDLE m_handle = nullptr;
};

// Writes every byte to a file or pipe handle.
inline bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr)) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return true;
}

// The path as Win32 wants it (files_win32.cc): as written below the classic
// length limit, in the \\?\ form above it.
std::wstring native_path(const std::string& path);

}  // namespace platform::win32
