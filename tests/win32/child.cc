// A child for the Win32 process tests. The first argument picks what it does:
//   echo ARGS...          prints the arguments as the C runtime split them, a
//                         \x01, then as CommandLineToArgvW split them; each
//                         argument ends in \0
//   flood N               writes N bytes to stderr, then N to stdout; exits 3
//   raw                   writes bytes that a text-mode stream would change
//   cat                   copies stdin to stdout
//   tree                  starts "sleep" sharing its stdout, prints the new
//                         process id, then sleeps
//   sleep                 sleeps for ever
//   wait STARTED RELEASE  sets the named event STARTED, waits for RELEASE
//   nested                starts itself through run_process with "echo x"
//                         and prints what that child printed, or the error

#include <windows.h>

#include <chrono>
#include <string>
#include <string_view>

#include "common/platform.h"
#include "common/win32/win32_text.h"

namespace {

using platform::win32::narrow;

void write_out(HANDLE h, std::string_view bytes) {
  DWORD written = 0;
  while (!bytes.empty() &&
         WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    bytes.remove_prefix(written);
  }
}

int start_sleeper(const wchar_t* self) {
  std::wstring command_line = L"\"" + std::wstring(self) + L"\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(self, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return 10;
  }
  write_out(GetStdHandle(STD_OUTPUT_HANDLE), std::to_string(info.dwProcessId));
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  Sleep(INFINITE);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view mode = argc > 1 ? argv[1] : L"";
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (mode == L"echo") {
    std::string text;
    for (int i = 2; i < argc; ++i) {
      text += narrow(argv[i]);
      text.push_back('\0');
    }
    text.push_back('\x01');
    const std::vector<std::string> args = platform::utf8_arguments(0, nullptr);
    for (std::size_t i = 2; i < args.size(); ++i) {
      text += args[i];
      text.push_back('\0');
    }
    write_out(out, text);
    return 0;
  }
  if (mode == L"flood" && argc > 2) {
    const std::size_t size = std::stoul(narrow(argv[2]));
    write_out(GetStdHandle(STD_ERROR_HANDLE), std::string(size, 'e'));
    write_out(out, std::string(size, 'o'));
    return 3;
  }
  if (mode == L"raw") {
    return platform::write_stdout("a\nb\r\n\x1a\xff") && platform::write_stderr("c\n") ? 0 : 1;
  }
  if (mode == L"cat") {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) && n > 0) {
      write_out(out, std::string_view(buffer, n));
    }
    return 0;
  }
  if (mode == L"tree") {
    return start_sleeper(argv[0]);
  }
  if (mode == L"sleep") {
    Sleep(INFINITE);
    return 0;
  }
  if (mode == L"nested") {
    const auto result =
        platform::run_process(narrow(argv[0]), {"echo", "x"}, std::chrono::seconds(60));
    write_out(out, result ? result->out : "error: " + result.error().text);
    return result ? 0 : 1;
  }
  if (mode == L"wait" && argc > 3) {
    HANDLE started = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
    HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    if (started == nullptr || release == nullptr) {
      return 11;
    }
    SetEvent(started);
    WaitForSingleObject(release, INFINITE);
    return 0;
  }
  return 12;
}
