// The Win32 side of the platform layer: command-line quoting, paths, long
// paths, metadata and child processes. Takes the path of the helper child
// (tests/win32/child.cc) as its one argument.

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform.h"
#include "common/win32/win32_text.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using platform::win32::narrow;
using platform::win32::widen;
using test_support::TempDir;

const std::string& child() {
  const auto& args = test_support::program_args();
  if (args.empty()) {
    throw std::runtime_error("the helper child's path is missing");
  }
  return args[0];
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::vector<std::string> split_at_nul(std::string_view s) {
  std::vector<std::string> parts;
  while (!s.empty()) {
    const std::size_t end = s.find('\0');
    parts.emplace_back(s.substr(0, end));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end + 1);
  }
  return parts;
}

// Arguments that the splitting rules treat specially.
const std::vector<std::string> kTrickyArguments = {
    "plain",
    "",
    "two words",
    "tab\there",
    "new\nline",
    "say \"hi\"",
    "\"",
    "\"\"",
    "back\\slash",
    "trailing\\",
    "trailing two\\\\",
    "C:\\Program Files\\",
    "\\\\server\\share\\",
    "back\\\"quote",
    "back\\\\\"quote",
    "\\\"",
    "a\\\\b c",
    "--opt=\"x y\"",
    "",
    "Gr\xc3\xbc\xc3\x9f"
    "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80",
    "-j",
};

TEST(Win32Text, ConversionsReplaceWhatIsNotUnicode) {
  EXPECT_EQ(widen("a\xc3\xa9\xf0\x9f\x98\x80"), L"a\u00e9\U0001F600");
  EXPECT_EQ(widen("a\xff"
                  "b"),
            L"a\uFFFDb");
  EXPECT_EQ(widen("\xed\xa0\x80"), L"\uFFFD\uFFFD\uFFFD");
  EXPECT_EQ(narrow(L"a\u00e9\U0001F600"), "a\xc3\xa9\xf0\x9f\x98\x80");
  const wchar_t lone_high[] = {L'a', 0xD800, L'b', 0};
  const wchar_t lone_low[] = {0xDC00, 0};
  const wchar_t reversed[] = {0xDC00, 0xD800, 0};
  EXPECT_EQ(narrow(lone_high),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(narrow(lone_low), "\xef\xbf\xbd");
  EXPECT_EQ(narrow(reversed), "\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(Win32CommandLine, CommandLineToArgvWGivesBackEveryArgument) {
  const std::wstring program = L"C:\\Some Folder\\tool.exe";
  std::vector<std::wstring> args;
  for (const std::string& arg : kTrickyArguments) {
    args.push_back(widen(arg));
  }
  const std::wstring line = platform::win32::build_command_line(program, args);
  int count = 0;
  LPWSTR* split = CommandLineToArgvW(line.c_str(), &count);
  ASSERT_NE(split, nullptr);
  std::vector<std::wstring> got(split, split + count);
  LocalFree(split);
  ASSERT_EQ(got.size(), args.size() + 1) << narrow(line);
  EXPECT_EQ(got[0], program);
  for (std::size_t i = 0; i < args.size(); ++i) {
    EXPECT_EQ(got[i + 1], args[i]) << "argument " << i << " in " << narrow(line);
  }
}

TEST(Win32CommandLine, PlainArgumentsStayUnquoted) {
  EXPECT_EQ(platform::win32::build_command_line(L"p.exe", {L"-j", L"C:\\a\\b", L""}),
            L"\"p.exe\" -j C:\\a\\b \"\"");
}

TEST(Win32Process, ChildReceivesArgumentsUnchanged) {
  std::vector<std::string> args = {"echo"};
  args.insert(args.end(), kTrickyArguments.begin(), kTrickyArguments.end());
  const auto result = platform::run_process(child(), args, 60s);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->exit_code, 0);
  const std::size_t mark = result->out.find('\x01');
  ASSERT_NE(mark, std::string::npos);
  const auto expected_split = [&](std::string_view part) {
    // An empty last argument leaves a lone \0 that split_at_nul drops.
    std::vector<std::string> got = split_at_nul(part);
    if (!part.empty() && part.back() == '\0' && part.size() >= 2 && part[part.size() - 2] == '\0') {
      got.emplace_back();
    }
    return got;
  };
  const std::vector<std::string> expected(kTrickyArguments.begin(), kTrickyArguments.end());
  EXPECT_EQ(expected_split(std::string_view(result->out).substr(0, mark)), expected)
      << "as the C runtime splits it";
  EXPECT_EQ(expected_split(std::string_view(result->out).substr(mark + 1)), expected)
      << "as CommandLineToArgvW splits it";
}

TEST(Win32Process, OutputIsRawAndBothStreamsAreDrainedTogether) {
  const auto raw = platform::run_process(child(), {"raw"}, 60s);
  ASSERT_TRUE(raw) << raw.error().text;
  EXPECT_EQ(raw->out, "a\nb\r\n\x1a\xff");
  EXPECT_EQ(raw->err, "c\n");

  // Far more than a pipe buffer on stderr before the first stdout byte.
  constexpr std::size_t kSize = 4 << 20;
  const auto flood = platform::run_process(child(), {"flood", std::to_string(kSize)}, 120s);
  ASSERT_TRUE(flood) << flood.error().text;
  EXPECT_EQ(flood->exit_code, 3);
  EXPECT_FALSE(flood->timed_out);
  EXPECT_EQ(flood->out, std::string(kSize, 'o'));
  EXPECT_EQ(flood->err, std::string(kSize, 'e'));
}

TEST(Win32Process, ChildInheritsStandardInput) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &sa, 0));
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(write_end, "from stdin\n", 11, &written, nullptr));
  CloseHandle(write_end);
  HANDLE saved = GetStdHandle(STD_INPUT_HANDLE);
  SetStdHandle(STD_INPUT_HANDLE, read_end);
  const auto result = platform::run_process(child(), {"cat"}, 60s);
  SetStdHandle(STD_INPUT_HANDLE, saved);
  CloseHandle(read_end);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result->out, "from stdin\n");
}

// Starts the helper child without a console, `stdin_value` as its standard
// input, and returns what it wrote to standard output.
std::string run_detached(const std::string& mode, HANDLE stdin_value) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) {
    return "CreatePipe failed";
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  std::wstring command_line = L"\"" + widen(child()) + L"\" " + widen(mode);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = stdin_value;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION info{};
  const BOOL created = CreateProcessW(widen(child()).c_str(), command_line.data(), nullptr, nullptr,
                                      TRUE, DETACHED_PROCESS, nullptr, nullptr, &startup, &info);
  CloseHandle(write_end);
  std::string out;
  if (created) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      out.append(buffer, n);
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  } else {
    out = "CreateProcessW failed";
  }
  CloseHandle(read_end);
  return out;
}

TEST(Win32Process, StartsWithoutAConsoleOrAUsableStdin) {
  // A program started by a service or a GUI may have no console, and its
  // standard input may be missing or a value that names no handle.
  const HANDLE stdin_values[] = {nullptr, INVALID_HANDLE_VALUE,
                                 reinterpret_cast<HANDLE>(std::uintptr_t{0x7ff0})};
  for (HANDLE value : stdin_values) {
    EXPECT_EQ(run_detached("nested", value), std::string("x\0\x01x\0", 5)) << value;
  }
}

TEST(Win32Process, TimeLimitEndsTheWholeTree) {
  const auto result = platform::run_process(child(), {"tree"}, 1500ms);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(result->timed_out);
  EXPECT_NE(result->exit_code, 0);
  // The grandchild shared the stdout pipe, so the call could only return once
  // it was gone too; check it anyway by its id.
  ASSERT_FALSE(result->out.empty());
  const DWORD grandchild = static_cast<DWORD>(std::stoul(result->out));
  if (HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, grandchild); h != nullptr) {
    EXPECT_EQ(WaitForSingleObject(h, 30000), WAIT_OBJECT_0);
    CloseHandle(h);
  }
}

TEST(Win32Process, ChildInheritsNoHandleButItsOwn) {
  if (running_under_wine()) {
    // Wine (8.0) ignores PROC_THREAD_ATTRIBUTE_HANDLE_LIST and hands every
    // inheritable handle to the child; our own children are still kept
    // apart there by starting them one at a time.
    GTEST_SKIP() << "Wine does not honour the inherited-handle list";
  }
  // An inheritable pipe end stands for the pipe of a sibling that another
  // thread is starting at the same moment. A child that inherited it would
  // keep that pipe open, and the sibling's output would never end.
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &sa, 0));

  const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
  const std::wstring started_name = L"lxts-started-" + suffix;
  const std::wstring release_name = L"lxts-release-" + suffix;
  HANDLE started = CreateEventW(nullptr, TRUE, FALSE, started_name.c_str());
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, release_name.c_str());
  ASSERT_NE(started, nullptr);
  ASSERT_NE(release, nullptr);

  std::thread waiter([&] {
    static_cast<void>(
        platform::run_process(child(), {"wait", narrow(started_name), narrow(release_name)}, 120s));
  });
  const bool child_started = WaitForSingleObject(started, 60000) == WAIT_OBJECT_0;
  CloseHandle(write_end);
  // With no writer left, the pipe reports its end; a child holding a copy of
  // the write end would keep it open.
  DWORD available = 0;
  const BOOL open = PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr);
  const DWORD error = GetLastError();
  SetEvent(release);
  waiter.join();
  CloseHandle(read_end);
  CloseHandle(started);
  CloseHandle(release);
  ASSERT_TRUE(child_started);
  EXPECT_FALSE(open) << "the child inherited a handle that was not its own";
  EXPECT_EQ(error, ERROR_BROKEN_PIPE);
}

TEST(Win32Process, ProgramIsNeverSearchedFor) {
  // cmd.exe is on PATH but not in the current folder.
  const auto by_name = platform::run_process("cmd.exe", {"/c", "exit 0"}, 60s);
  ASSERT_FALSE(by_name);
  EXPECT_EQ(by_name.error().code, ERROR_FILE_NOT_FOUND);

  TempDir dir;
  const auto missing = platform::run_process(dir.file("none.exe"), {}, 60s);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
}

TEST(Win32Paths, JoinPath) {
  struct Case {
    std::string_view dir, expected;
  };
  const Case cases[] = {
      {"C:\\tools", "C:\\tools\\probecore.exe"},
      {"C:\\tools\\", "C:\\tools\\probecore.exe"},
      {"C:/tools/", "C:/tools/probecore.exe"},
      {"C:", "C:probecore.exe"},
      {"c:", "c:probecore.exe"},
      {"C:\\", "C:\\probecore.exe"},
      {"", "probecore.exe"},
      {"tools", "tools\\probecore.exe"},
      {"\\\\server\\share", "\\\\server\\share\\probecore.exe"},
      {"1:", "1:\\probecore.exe"},
      {"CD:", "CD:\\probecore.exe"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::join_path(c.dir, "probecore.exe"), c.expected) << c.dir;
  }
}

TEST(Win32Paths, ToolArgumentPath) {
  EXPECT_EQ(platform::tool_argument_path("-x.mov"), ".\\-x.mov");
  EXPECT_EQ(platform::tool_argument_path("--Output=XML"), ".\\--Output=XML");
  EXPECT_EQ(platform::tool_argument_path("x-.mov"), "x-.mov");
  EXPECT_EQ(platform::tool_argument_path("C:\\-x.mov"), "C:\\-x.mov");
  EXPECT_EQ(platform::tool_argument_path(""), "");
}

TEST(Win32Paths, ParentPath) {
  struct Case {
    std::string path, parent;
  };
  const Case cases[] = {
      {"C:\\data\\cache.json", "C:\\data"},
      {"C:/data/cache.json", "C:/data"},
      {"C:\\cache.json", "C:\\"},
      {"C:cache.json", "C:"},
      {"C:\\", ""},
      {"cache.json", ""},
      {"sub\\cache.json", "sub"},
      {"a\\b\\\\c", "a\\b"},
      {"a\\b\\", "a"},
      {"\\cache.json", "\\"},
      {"\\\\server\\share\\cache.json", "\\\\server\\share\\"},
      {"\\\\server\\share\\", ""},
      {"\\\\?\\C:\\data\\cache.json", "\\\\?\\C:\\data"},
      {"\\\\?\\C:\\cache.json", "\\\\?\\C:\\"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\?\\UNC\\server\\share\\"},
      // The prefix's names match in any case; a volume's GUID name is one
      // component, not a server and a share.
      {"\\\\?\\unc\\server\\share\\x", "\\\\?\\unc\\server\\share\\"},
      {"\\\\?\\unc\\server\\share\\", ""},
      {"\\\\?\\Volume{0a1b}\\x", "\\\\?\\Volume{0a1b}\\"},
      {"\\\\?\\Volume{0a1b}\\dir\\x", "\\\\?\\Volume{0a1b}\\dir"},
      {"\\\\.\\C:\\x", "\\\\.\\C:\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::parent_path(c.path), c.parent) << c.path;
  }
}

TEST(Win32Files, LongAndNonAsciiPathsWork) {
  TempDir dir;
  std::string path = test_support::to_utf8(dir.path());
  while (path.size() < 400) {
    path += "\\folder with a long name \xc3\xa9\xe6\x97\xa5";
  }
  ASSERT_TRUE(platform::create_directories(path));
  ASSERT_TRUE(platform::create_directories(path)) << "an existing folder is fine";
  const std::string file = path + "\\d\xc3\xa9j\xc3\xa0 vu \xf0\x9f\x98\x80.bin";
  ASSERT_GT(file.size(), 400u);
  ASSERT_TRUE(platform::write_file(file, std::string(70000, 'x')));
  ASSERT_TRUE(platform::write_file(file, "short")) << "truncates";
  const auto content = platform::read_file(file);
  ASSERT_TRUE(content) << content.error().text;
  EXPECT_EQ(*content, "short");
  const auto meta = platform::file_meta(file);
  ASSERT_TRUE(meta) << meta.error().text;
  EXPECT_TRUE(meta->is_regular);
  EXPECT_EQ(meta->size, 5u);
  auto input = platform::InputFile::open(file);
  ASSERT_TRUE(input) << input.error().text;
  std::byte buffer[16];
  const auto n = input->read(buffer);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 5u);
  EXPECT_EQ(input->read(buffer).value_or(99), 0u);

  // A relative path that is long only once joined to the current folder.
  const std::string base = test_support::to_utf8(dir.path());
  const std::wstring saved = std::filesystem::current_path().wstring();
  ASSERT_TRUE(SetCurrentDirectoryW(widen(base).c_str()));
  const auto relative = platform::read_file(file.substr(base.size() + 1));
  SetCurrentDirectoryW(saved.c_str());
  ASSERT_TRUE(relative) << relative.error().text;
  EXPECT_EQ(*relative, "short");
}

TEST(Win32Files, LongPathsInEveryForm) {
  // Past the classic limit the layer rewrites the path itself, so each
  // spelling Win32 normalises for a short path must still name the file.
  TempDir dir;
  const std::string base = test_support::to_utf8(dir.path());
  const std::string long_name(120, 'n');
  const std::string folder = base + "\\" + long_name + "\\" + long_name;
  ASSERT_TRUE(platform::create_directories(folder));
  const std::string file = folder + "\\" + long_name + ".txt";
  ASSERT_TRUE(platform::write_file(file, "content"));

  std::string slashes = file;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const std::string forms[] = {
      slashes,
      base + "\\.\\" + long_name + "\\.\\" + long_name + "\\" + long_name + ".txt",
      base + "\\" + long_name + "\\..\\" + long_name + "\\" + long_name + "\\" + long_name + ".txt",
      base + "/" + long_name + "//" + long_name + "/./" + long_name + ".txt",
  };
  for (const std::string& form : forms) {
    const auto content = platform::read_file(form);
    EXPECT_TRUE(content && *content == "content") << form;
    const auto meta = platform::file_meta(form);
    EXPECT_TRUE(meta && meta->is_regular && meta->size == 7u) << form;
  }
  const std::string made =
      base + "/" + long_name + "/./" + long_name + "/../" + long_name + "/made/deeper";
  ASSERT_TRUE(platform::create_directories(made)) << made;
  EXPECT_TRUE(
      std::filesystem::is_directory(dir.path() / long_name / long_name / "made" / "deeper"));
}

TEST(Win32Files, ErrorsCarryTheCodeAndTheSystemText) {
  TempDir dir;
  const auto missing = platform::read_file(dir.file("missing.txt"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ERROR_FILE_NOT_FOUND);
  const std::string& text = missing.error().text;
  const std::string suffix = " (os error 2)";
  ASSERT_GT(text.size(), suffix.size());
  EXPECT_EQ(text.substr(text.size() - suffix.size()), suffix);
  EXPECT_FALSE(std::isspace(static_cast<unsigned char>(text[text.size() - suffix.size() - 1])))
      << text;

  const auto folder = platform::read_file(dir.file(""));
  ASSERT_FALSE(folder) << "a folder cannot be read as a file";
  EXPECT_EQ(folder.error().code, ERROR_ACCESS_DENIED);

  EXPECT_FALSE(platform::write_file(dir.file("no\\such\\folder.json"), "x"));
  EXPECT_FALSE(platform::file_meta(dir.file("missing.txt")));

  test_support::write_bytes(dir.file("file"), "x");
  const auto over_file = platform::create_directories(dir.file("file"));
  ASSERT_FALSE(over_file);
  EXPECT_EQ(over_file.error().code, ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(platform::create_directories(dir.file("file\\below")));
}

void set_write_time(const std::string& path, std::int64_t ticks_since_1601) {
  HANDLE h = CreateFileW(widen(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME time{static_cast<DWORD>(ticks_since_1601),
                static_cast<DWORD>(static_cast<std::uint64_t>(ticks_since_1601) >> 32)};
  EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &time));
  CloseHandle(h);
}

TEST(Win32Files, LastWriteTimeIsMeasuredFromTheUnixEpoch) {
  constexpr std::int64_t kEpoch = 116444736000000000LL;
  struct Case {
    std::int64_t ticks;
    std::int64_t sec;
    std::uint32_t nsec;
  };
  const Case cases[] = {
      {kEpoch, 0, 0},
      {kEpoch + 10'000'000LL * 1'000'000'000 + 1'234'567, 1'000'000'000, 123'456'700},
      {kEpoch - 5'000'000, -1, 500'000'000},
      {kEpoch - 10'000'000LL * 86400 * 365, -86400 * 365, 0},
  };
  TempDir dir;
  const std::string file = dir.file("timed");
  test_support::write_bytes(file, "x");
  for (const Case& c : cases) {
    set_write_time(file, c.ticks);
    const auto meta = platform::file_meta(file);
    ASSERT_TRUE(meta) << meta.error().text;
    EXPECT_EQ(meta->mtime_sec, c.sec) << c.ticks;
    EXPECT_EQ(meta->mtime_nsec, c.nsec) << c.ticks;
  }
}

// A device opens at once but may never end or answer; only files on disk are
// read where a regular file is wanted.
TEST(Win32Files, DevicesAreNoRegularFiles) {
  EXPECT_FALSE(platform::InputFile::open("NUL"));
  const auto any = platform::read_file("NUL");
  ASSERT_TRUE(any) << any.error().text;
  EXPECT_EQ(*any, "");
}

// A file's device is the volume its path names: the same however the path
// spells it, another on another drive. Metadata comes two ways (an empty
// file takes the one through a handle); both tell it.
TEST(Win32Files, DeviceIsTheVolumeThePathNames) {
  TempDir dir;
  test_support::write_bytes(dir.file("full"), "12345");
  test_support::write_bytes(dir.file("empty"), "");
  auto device = [](const std::string& path) -> std::uint64_t {
    const auto meta = platform::file_meta(path);
    EXPECT_TRUE(meta) << path << ": " << (meta ? "" : meta.error().text);
    return meta ? meta->device : 0;
  };
  const std::string full = dir.file("full");
  const std::uint64_t expected = device(full);
  EXPECT_NE(expected, 0u);
  EXPECT_EQ(device(dir.file("empty")), expected);
  // The drive letter in the other case, and the \\?\ form.
  if (full.size() > 3 && full[1] == ':') {
    std::string other_case = full;
    other_case[0] = static_cast<char>(other_case[0] ^ 0x20);
    EXPECT_EQ(device(other_case), expected);
    EXPECT_EQ(device("\\\\?\\" + full), expected);
  }
  {
    const test_support::CurrentFolder here(dir.path());
    EXPECT_EQ(device("full"), expected);
    EXPECT_EQ(device(".\\empty"), expected);
  }
  // Wine gives every prefix a C: drive of its own and Z: for the host's
  // root; Windows has no second volume that is sure to be there.
  if (running_under_wine()) {
    EXPECT_NE(device("Z:\\etc\\passwd"), device("C:\\windows\\system32\\kernel32.dll"));
  }
}

TEST(Win32Files, RegularFileRule) {
  TempDir dir;
  test_support::write_bytes(dir.file("target"), "12345");
  std::filesystem::create_directory(dir.path() / "folder");

  const auto folder = platform::file_meta(dir.file("folder"));
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_FALSE(folder->is_regular);

  const auto nul = platform::file_meta("NUL");
  EXPECT_FALSE(nul && nul->is_regular) << "a device is no regular file";

  // Links are followed: to a file it is the file, to a folder a folder, and
  // a dangling one fails like a missing file.
  // Wine reports success without making the link, hence the second check.
  const DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (!CreateSymbolicLinkW(widen(dir.file("to-file")).c_str(), widen(dir.file("target")).c_str(),
                           flags) ||
      GetFileAttributesW(widen(dir.file("to-file")).c_str()) == INVALID_FILE_ATTRIBUTES) {
    GTEST_SKIP() << "symbolic links cannot be made here";
  }
  const auto to_file = platform::file_meta(dir.file("to-file"));
  ASSERT_TRUE(to_file) << to_file.error().text;
  EXPECT_TRUE(to_file->is_regular);
  EXPECT_EQ(to_file->size, 5u);

  ASSERT_TRUE(CreateSymbolicLinkW(widen(dir.file("to-folder")).c_str(),
                                  widen(dir.file("folder")).c_str(),
                                  flags | SYMBOLIC_LINK_FLAG_DIRECTORY));
  const auto to_folder = platform::file_meta(dir.file("to-folder"));
  ASSERT_TRUE(to_folder) << to_folder.error().text;
  EXPECT_FALSE(to_folder->is_regular);

  ASSERT_TRUE(CreateSymbolicLinkW(widen(dir.file("dangling")).c_str(),
                                  widen(dir.file("missing")).c_str(), flags));
  EXPECT_FALSE(platform::file_meta(dir.file("dangling")));
}

}  // namespace
