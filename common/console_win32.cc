#include "common/console.h"
#include "common/win32/handle.h"

#include <shellapi.h>

#include "common/platform_detail.h"
#include "common/win32/win32_text.h"

namespace platform {
namespace {

using win32::widen;

// A console shows UTF-16 text; bytes written to it would be read in its
// code page, so it gets the text converted. Anything else gets the bytes.
bool write_std(DWORD which, std::string_view bytes) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  DWORD mode = 0;
  if (!GetConsoleMode(h, &mode)) {
    return win32::write_all(h, bytes);
  }
  const std::wstring wide = widen(bytes);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    // Older consoles refuse large writes; split off chunks, never inside a
    // surrogate pair.
    std::size_t chunk = std::min<std::size_t>(rest.size(), 8192);
    if (chunk < rest.size() && rest[chunk - 1] >= 0xD800 && rest[chunk - 1] <= 0xDBFF) {
      --chunk;
    }
    DWORD written = 0;
    if (!WriteConsoleW(h, rest.data(), static_cast<DWORD>(chunk), &written, nullptr)) {
      return false;
    }
    if (written == 0) {
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    rest.remove_prefix(written);
  }
  return true;
}

tl::expected<void, OsError> write_std_stream(DWORD which, std::string_view bytes) {
  if (!write_std(which, bytes)) {
    return tl::unexpected(make_os_error(static_cast<int>(GetLastError())));
  }
  return {};
}

}  // namespace

void init_process() {
  detail::watch_termination();
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      args.push_back(win32::narrow(wide[i]));
    }
    LocalFree(wide);
    return args;
  }
  // Only when out of memory; the C runtime's copy is better than nothing.
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  }
  return args;
}

tl::expected<void, OsError> write_stdout(std::string_view bytes) {
  return write_std_stream(STD_OUTPUT_HANDLE, bytes);
}

tl::expected<void, OsError> write_stderr(std::string_view bytes) {
  return write_std_stream(STD_ERROR_HANDLE, bytes);
}

bool stderr_is_terminal() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

}  // namespace platform
