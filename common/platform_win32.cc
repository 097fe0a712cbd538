#include "common/platform.h"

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

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "common/platform_detail.h"
#include "common/win32/win32_text.h"

namespace platform {
namespace {

using win32::narrow;
using win32::widen;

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
  HANDLE* out() {
    reset();
    return &m_handle;
  }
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
std::wstring native_path(const std::string& path) {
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

// A NUL would end the path early in every Win32 call and so name another
// file; such a path is refused instead.
bool holds_nul(std::string_view s) {
  return s.find('\0') != std::string_view::npos;
}

tl::expected<Handle, OsError> open_file(const std::string& path, DWORD access, DWORD disposition,
                                        DWORD flags) {
  if (holds_nul(path)) {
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

// Writes every byte to a file or pipe handle.
bool write_all(HANDLE h, std::string_view bytes) {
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
    return write_all(h, bytes);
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

// Length of the root of a path: "C:", "C:\", "\", "\\server\share\", or a
// \\?\ or \\.\ prefix with what it names; 0 for a relative path.
std::size_t root_length(std::string_view p) {
  if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
    std::size_t pos = 2;
    if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_separator(p[3])) {
      pos = 4;
      if (p.size() >= pos + 2 && is_drive_letter(p[pos]) && p[pos + 1] == ':') {
        pos += 2;
        return pos < p.size() && is_separator(p[pos]) ? pos + 1 : pos;
      }
      if (p.substr(pos, 4) == "UNC\\") {
        pos += 4;
      }
    }
    // Server (or device) and share, each up to the next separator.
    for (int part = 0; part < 2 && pos < p.size(); ++part) {
      while (pos < p.size() && !is_separator(p[pos])) {
        ++pos;
      }
      if (pos < p.size()) {
        ++pos;
      }
    }
    return pos;
  }
  if (p.size() >= 2 && is_drive_letter(p[0]) && p[1] == ':') {
    return p.size() > 2 && is_separator(p[2]) ? 3 : 2;
  }
  return !p.empty() && is_separator(p[0]) ? 1 : 0;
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

using Deadline = std::optional<ULONGLONG>;  // GetTickCount64() time

Deadline deadline_after(std::chrono::milliseconds limit) {
  if (limit >= kNoTimeLimit) {
    return std::nullopt;
  }
  return GetTickCount64() + static_cast<ULONGLONG>(std::max<std::int64_t>(limit.count(), 0));
}

Deadline grace_deadline() {
  return GetTickCount64() +
         static_cast<ULONGLONG>(std::chrono::milliseconds(kGraceAfterKill).count());
}

bool passed(const Deadline& deadline) {
  return deadline && GetTickCount64() >= *deadline;
}

DWORD wait_ms(const Deadline& deadline) {
  if (!deadline) {
    return INFINITE;
  }
  const ULONGLONG now = GetTickCount64();
  return now >= *deadline ? 0
                          : static_cast<DWORD>(std::min<ULONGLONG>(*deadline - now, INFINITE - 1));
}

bool is_resource_code(DWORD code) {
  switch (code) {
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NONPAGED_SYSTEM_RESOURCES:
    case ERROR_PAGED_SYSTEM_RESOURCES:
    case ERROR_WORKING_SET_QUOTA:
    case ERROR_PAGEFILE_QUOTA:
    case ERROR_COMMITMENT_LIMIT:
    case ERROR_NOT_ENOUGH_QUOTA:
    case ERROR_MAX_THRDS_REACHED:
      return true;
    default:
      return false;
  }
}

// Our end of one of the child's output pipes, read with overlapped I/O so
// that one thread can wait on both streams and a deadline at once. A read
// still in flight is cancelled and waited for before the buffer goes away.
class PipeReader {
 public:
  PipeReader() = default;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { close(); }

  DWORD attach(Handle pipe) {
    m_pipe = std::move(pipe);
    m_event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_event) {
      return GetLastError();
    }
    m_buffer = std::make_unique<char[]>(kBufferSize);
    m_open = true;
    return 0;
  }

  bool open() const { return m_open; }
  HANDLE event() const { return m_event.get(); }

  // Starts the next read unless one is in flight; the end of the stream
  // closes the reader. Returns the error of a read that failed otherwise.
  DWORD start_read() {
    if (!m_open || m_pending) {
      return 0;
    }
    m_overlapped = OVERLAPPED{};
    m_overlapped.hEvent = m_event.get();
    // Done at once or later, the event is set either way when it completes.
    if (!ReadFile(m_pipe.get(), m_buffer.get(), kBufferSize, nullptr, &m_overlapped)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) {
        close();
        return 0;
      }
      if (error != ERROR_IO_PENDING) {
        return error;
      }
    }
    m_pending = true;
    return 0;
  }

  // Takes the bytes of the read whose event is set into `sink` (nothing for
  // a null sink), at most up to `cap` bytes in all. Sets `capped` when more
  // came. Returns the error of a failed read.
  DWORD finish_read(std::string* sink, std::size_t cap, bool& capped) {
    DWORD n = 0;
    const BOOL ok = GetOverlappedResult(m_pipe.get(), &m_overlapped, &n, FALSE);
    const DWORD error = ok ? 0 : GetLastError();
    if (!ok && error == ERROR_IO_INCOMPLETE) {
      return 0;
    }
    m_pending = false;
    if (!ok) {
      if (error == ERROR_BROKEN_PIPE) {
        close();
        return 0;
      }
      return error;
    }
    // A zero-byte write by the child reads as zero bytes, not as the end.
    if (sink != nullptr) {
      if (n > cap - sink->size()) {
        sink->append(m_buffer.get(), cap - sink->size());
        capped = true;
      } else {
        sink->append(m_buffer.get(), n);
      }
    }
    return 0;
  }

  void close() {
    if (m_pending) {
      CancelIoEx(m_pipe.get(), &m_overlapped);
      DWORD n = 0;
      GetOverlappedResult(m_pipe.get(), &m_overlapped, &n, TRUE);
      m_pending = false;
    }
    m_pipe.reset();
    m_open = false;
  }

 private:
  static constexpr DWORD kBufferSize = 65536;
  Handle m_pipe;
  Handle m_event;
  OVERLAPPED m_overlapped{};
  std::unique_ptr<char[]> m_buffer;
  bool m_open = false;
  bool m_pending = false;
};

enum class DrainEnd { Closed, Deadline, Capped };

// Reads both pipes until both are closed, `deadline` passes or a stream
// passes `cap`. Null sinks discard what comes. Gives the error of a failed
// read or wait.
tl::expected<DrainEnd, DWORD> drain(std::array<PipeReader*, 2> readers,
                                    std::array<std::string*, 2> sinks, const Deadline& deadline,
                                    std::size_t cap) {
  for (;;) {
    std::array<HANDLE, 2> events{};
    std::array<std::size_t, 2> which{};
    DWORD count = 0;
    for (std::size_t i = 0; i < readers.size(); ++i) {
      if (const DWORD error = readers[i]->start_read()) {
        return tl::unexpected(error);
      }
      if (readers[i]->open()) {
        events[count] = readers[i]->event();
        which[count] = i;
        ++count;
      }
    }
    if (count == 0) {
      return DrainEnd::Closed;
    }
    const DWORD result = WaitForMultipleObjects(count, events.data(), FALSE, wait_ms(deadline));
    if (result == WAIT_TIMEOUT) {
      if (passed(deadline)) {
        return DrainEnd::Deadline;
      }
      continue;
    }
    if (result >= WAIT_OBJECT_0 + count) {
      return tl::unexpected(GetLastError());
    }
    const std::size_t i = which[result - WAIT_OBJECT_0];
    bool capped = false;
    if (const DWORD error = readers[i]->finish_read(sinks[i], cap, capped)) {
      return tl::unexpected(error);
    }
    if (capped) {
      return DrainEnd::Capped;
    }
  }
}

// A pipe for one of the child's output streams: our overlapped read end and
// the child's plain write end, neither inheritable yet. An anonymous pipe
// cannot do overlapped I/O, so it is a named one under a name of this
// process that nobody else may take first or reach from another machine.
tl::expected<std::pair<Handle, Handle>, DWORD> make_output_pipe() {
  static std::atomic<std::uint64_t> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\child-output-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial.fetch_add(1)) + L"-" +
                            std::to_wstring(GetTickCount64());
  Handle read_end(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536, 0,
      nullptr));
  if (!read_end) {
    return tl::unexpected(GetLastError());
  }
  Handle write_end(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!write_end) {
    return tl::unexpected(GetLastError());
  }
  return std::pair{std::move(read_end), std::move(write_end)};
}

// Before Windows 8 a console handle is no kernel handle but a value the
// console knows (its two low bits set). CreateProcessW refuses it in an
// inherited-handle list, and a child that shares our console reaches it by
// its value alone.
bool is_console_pseudo_handle(HANDLE h) {
  return (reinterpret_cast<std::uintptr_t>(h) & 3) == 3 && GetFileType(h) == FILE_TYPE_CHAR;
}

// The child's stdin: a duplicate of ours that can be made inheritable
// without touching our own, or none when we have no usable stdin (or only
// a console pseudo handle, which the child is given unlisted).
Handle stdin_copy() {
  HANDLE ours = GetStdHandle(STD_INPUT_HANDLE);
  if (ours == nullptr || ours == INVALID_HANDLE_VALUE || is_console_pseudo_handle(ours)) {
    return Handle();
  }
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &copy, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return Handle();
  }
  return Handle(copy);
}

// Serialises the starts of our children; see run_process.
std::mutex g_start_lock;

class AttributeList {
 public:
  AttributeList() = default;
  AttributeList(const AttributeList&) = delete;
  AttributeList& operator=(const AttributeList&) = delete;
  ~AttributeList() {
    if (m_ready) {
      DeleteProcThreadAttributeList(list());
    }
  }

  // An attribute list whose only entry limits inheritance to `handles`; the
  // array must outlive the list.
  DWORD init_handle_list(HANDLE* handles, std::size_t count) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    m_storage = std::make_unique<std::byte[]>(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) {
      return GetLastError();
    }
    m_ready = true;
    if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                   count * sizeof(HANDLE), nullptr, nullptr)) {
      return GetLastError();
    }
    return 0;
  }
  LPPROC_THREAD_ATTRIBUTE_LIST list() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.get());
  }

 private:
  std::unique_ptr<std::byte[]> m_storage;
  bool m_ready = false;
};

// A job that ends everything in it when the last handle to it closes, so no
// process a tool started outlives the run, even when we end abruptly.
Handle make_kill_on_close_job() {
  Handle job(CreateJobObjectW(nullptr, nullptr));
  if (job) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &info, sizeof info);
  }
  return job;
}

// The exit code of a child ended for passing a limit.
constexpr UINT kKilledExitCode = 1;

// A started child: its process, the job that holds it and everything it
// starts (none where jobs cannot nest), and our ends of its output pipes.
struct Child {
  Handle process;
  Handle job;
  PipeReader out;
  PipeReader err;

  void kill_tree() const {
    if (job) {
      TerminateJobObject(job.get(), kKilledExitCode);
    } else {
      TerminateProcess(process.get(), kKilledExitCode);
    }
  }
};

// Starts the child; the error code of the failing call otherwise.
tl::expected<std::unique_ptr<Child>, DWORD> start_child(const std::wstring& application,
                                                        std::wstring& command_line) {
  auto out_pipe = make_output_pipe();
  if (!out_pipe) {
    return tl::unexpected(out_pipe.error());
  }
  auto err_pipe = make_output_pipe();
  if (!err_pipe) {
    return tl::unexpected(err_pipe.error());
  }
  auto& [out_read, out_write] = *out_pipe;
  auto& [err_read, err_write] = *err_pipe;
  Handle child_stdin = stdin_copy();

  // Several children start at once from different threads, and a pipe end
  // leaked into a sibling would keep this child's pipe open until that
  // sibling ends. Only the handles listed here reach this child; and since
  // not every implementation of Windows honours the list, the child's ends
  // are also inheritable only while this child starts, under a lock that
  // every start takes.
  std::array<HANDLE, 3> inherited{out_write.get(), err_write.get(), child_stdin.get()};
  const std::size_t inherited_count = child_stdin ? 3 : 2;
  AttributeList attributes;
  if (const DWORD error = attributes.init_handle_list(inherited.data(), inherited_count)) {
    return tl::unexpected(error);
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (child_stdin) {
    startup.StartupInfo.hStdInput = child_stdin.get();
  } else if (HANDLE ours = GetStdHandle(STD_INPUT_HANDLE); is_console_pseudo_handle(ours)) {
    startup.StartupInfo.hStdInput = ours;
  }
  startup.StartupInfo.hStdOutput = out_write.get();
  startup.StartupInfo.hStdError = err_write.get();
  startup.lpAttributeList = attributes.list();

  // Suspended until it is in the job, so nothing it starts escapes the job.
  DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (GetConsoleWindow() == nullptr) {
    // Without a console of our own, each console tool would open a window.
    flags |= CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION info{};
  {
    std::lock_guard lock(g_start_lock);
    // Once the child has its copies, ours go (or the pipes never report
    // their end), before any other start can see them.
    auto close_child_ends = [&] {
      out_write.reset();
      err_write.reset();
      child_stdin.reset();
    };
    for (std::size_t i = 0; i < inherited_count; ++i) {
      if (!SetHandleInformation(inherited[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        const DWORD error = GetLastError();
        close_child_ends();
        return tl::unexpected(error);
      }
    }
    const BOOL created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &info);
    const DWORD error = GetLastError();
    close_child_ends();
    if (!created) {
      return tl::unexpected(error);
    }
  }
  // The readers' buffers and OVERLAPPED records must not move once a read
  // is in flight, so the child lives on the heap.
  auto child = std::make_unique<Child>();
  child->process = Handle(info.hProcess);
  Handle thread(info.hThread);
  child->job = make_kill_on_close_job();
  // Where jobs cannot nest (before Windows 8, inside a foreign job) the child
  // runs outside one and a kill ends only the child itself.
  if (child->job && !AssignProcessToJobObject(child->job.get(), child->process.get())) {
    child->job.reset();
  }
  DWORD error = child->out.attach(std::move(out_read));
  if (error == 0) {
    error = child->err.attach(std::move(err_read));
  }
  if (error == 0 && ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    error = GetLastError();
  }
  if (error != 0) {
    child->kill_tree();
    return tl::unexpected(error);
  }
  return child;
}

}  // namespace

std::string os_error_text(int code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  const DWORD id = static_cast<DWORD>(code);
  wchar_t* buffer = nullptr;
  // English where the system has it, so texts read alike on every machine;
  // otherwise the system's own choice of language.
  DWORD length = FormatMessageW(kFlags, nullptr, id, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (length == 0) {
    length = FormatMessageW(kFlags, nullptr, id, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  }
  std::string text;
  if (length != 0 && buffer != nullptr) {
    text = narrow(std::wstring_view(buffer, length));
  }
  LocalFree(buffer);
  return detail::os_error_text_from(std::move(text), code);
}

std::vector<std::string> utf8_arguments(int argc, char** argv) {
  std::vector<std::string> args;
  int count = 0;
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count); wide != nullptr) {
    args.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      args.push_back(narrow(wide[i]));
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

OsError out_of_memory_error() {
  return OsError{ERROR_OUTOFMEMORY, "out of memory"};
}

bool is_resource_error(const OsError& error) {
  return is_resource_code(static_cast<DWORD>(error.code));
}

void init_process() {}

tl::expected<void, OsError> write_stdout(std::string_view bytes) {
  if (!write_std(STD_OUTPUT_HANDLE, bytes)) {
    return last_error();
  }
  return {};
}

tl::expected<void, OsError> write_stderr(std::string_view bytes) {
  if (!write_std(STD_ERROR_HANDLE, bytes)) {
    return last_error();
  }
  return {};
}

bool stderr_is_terminal() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

tl::expected<std::string, OsError> read_file(const std::string& path, FileKind kind) {
  auto opened = kind == FileKind::RegularOnly ? open_regular(path) : open_for_reading(path);
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  Handle file = std::move(*opened);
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

tl::expected<void, OsError> write_file(const std::string& path, std::string_view bytes) {
  auto file = OutputFile::create(path);
  if (!file) {
    return tl::unexpected(file.error());
  }
  if (auto written = file->write(bytes); !written) {
    return written;
  }
  return file->close();
}

tl::expected<OutputFile, OsError> OutputFile::create(const std::string& path) {
  auto opened = open_file(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!opened) {
    return tl::unexpected(opened.error());
  }
  return OutputFile(reinterpret_cast<std::intptr_t>(opened->release()));
}

OutputFile::OutputFile(OutputFile&& other) noexcept : m_handle(std::exchange(other.m_handle, -1)) {}

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
  if (this != &other) {
    if (m_handle != -1) {
      CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
    m_handle = std::exchange(other.m_handle, -1);
  }
  return *this;
}

OutputFile::~OutputFile() {
  if (m_handle != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  }
}

tl::expected<void, OsError> OutputFile::write(std::string_view bytes) {
  if (!write_all(reinterpret_cast<HANDLE>(m_handle), bytes)) {
    return last_error();
  }
  return {};
}

tl::expected<void, OsError> OutputFile::close() {
  Handle file(reinterpret_cast<HANDLE>(std::exchange(m_handle, -1)));
  if (const DWORD error = file.close_checked()) {
    return error_from(error);
  }
  return {};
}

tl::expected<void, OsError> create_directories(const std::string& path) {
  if (path.empty()) {
    return {};
  }
  if (holds_nul(path)) {
    return error_from(ERROR_INVALID_NAME);
  }
  return create_directories_wide(path);
}

std::string parent_path(const std::string& path) {
  const std::size_t root = root_length(path);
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
  if (holds_nul(path)) {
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
  Handle file = std::move(*opened);
  FileMeta meta;
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    return meta;
  }
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(file.get(), FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(file.get(), FileStandardInfo, &standard, sizeof standard)) {
    return last_error();
  }
  DWORD reparse_tag = 0;
  if ((basic.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(file.get(), FileAttributeTagInfo, &tag, sizeof tag)) {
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

tl::expected<InputFile, OsError> InputFile::open(const std::string& path) {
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
}

InputFile::InputFile(InputFile&& other) noexcept
    : m_handle(std::exchange(other.m_handle, -1)), m_size(other.m_size) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    if (m_handle != -1) {
      CloseHandle(reinterpret_cast<HANDLE>(m_handle));
    }
    m_handle = std::exchange(other.m_handle, -1);
    m_size = other.m_size;
  }
  return *this;
}

InputFile::~InputFile() {
  if (m_handle != -1) {
    CloseHandle(reinterpret_cast<HANDLE>(m_handle));
  }
}

// Opened with FILE_FLAG_SEQUENTIAL_SCAN already.
void InputFile::advise_sequential() {}

PathResolver::~PathResolver() = default;

tl::expected<FileMeta, OsError> PathResolver::meta(std::string_view path) {
  return file_meta(std::string(path));
}

tl::expected<InputFile, OsError> PathResolver::open(std::string_view path) {
  return InputFile::open(std::string(path));
}

tl::expected<std::size_t, OsError> InputFile::read(std::span<std::byte> buffer) {
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD n = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(m_handle), buffer.data(), want, &n, nullptr)) {
    return last_error();
  }
  return static_cast<std::size_t>(n);
}

tl::expected<ProcessResult, OsError> run_process(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds time_limit,
                                                 std::size_t output_cap) {
  if (holds_nul(program)) {
    return error_from(ERROR_INVALID_NAME);
  }
  if (std::any_of(args.begin(), args.end(), holds_nul)) {
    return error_from(ERROR_INVALID_PARAMETER);
  }
  std::vector<std::wstring> wide_args;
  wide_args.reserve(args.size());
  for (const std::string& arg : args) {
    wide_args.push_back(widen(arg));
  }
  std::wstring command_line = win32::build_command_line(widen(program), wide_args);
  const std::wstring application = native_path(program);

  detail::RunningChildren& running = detail::running_children();
  tl::expected<std::unique_ptr<Child>, DWORD> started = tl::unexpected(DWORD{0});
  for (;;) {
    const std::uint64_t ended_before = running.begin();
    started = start_child(application, command_line);
    if (started) {
      break;
    }
    running.end(false);
    if (!is_resource_code(started.error()) || !running.wait_for_one_to_end(ended_before)) {
      return error_from(started.error());
    }
  }
  Child& child = **started;
  struct Finish {
    detail::RunningChildren& running;
    ~Finish() { running.end(true); }
  } finish{running};

  const Deadline deadline = deadline_after(time_limit);
  ProcessResult result;
  const std::array<PipeReader*, 2> readers{&child.out, &child.err};
  auto drained = drain(readers, {&result.out, &result.err}, deadline, output_cap);
  const bool killed = !drained || *drained != DrainEnd::Closed;
  if (killed) {
    child.kill_tree();
    // Only a process outside the job (or, without a job, any process the
    // child started) can still hold a pipe now; it must not hold up the run.
    (void)drain(readers, {nullptr, nullptr}, grace_deadline(), 0);
  }
  child.out.close();
  child.err.close();
  bool ended = WaitForSingleObject(child.process.get(),
                                   wait_ms(killed ? grace_deadline() : deadline)) == WAIT_OBJECT_0;
  if (!ended && !killed) {
    // Both streams are closed, but the child runs on past the limit.
    result.timed_out = true;
    child.kill_tree();
    ended = WaitForSingleObject(child.process.get(), wait_ms(grace_deadline())) == WAIT_OBJECT_0;
  }
  if (!drained) {
    return error_from(drained.error());
  }
  result.timed_out = result.timed_out || *drained == DrainEnd::Deadline;
  result.output_capped = *drained == DrainEnd::Capped;
  DWORD exit_code = kKilledExitCode;
  if (ended && !GetExitCodeProcess(child.process.get(), &exit_code)) {
    return last_error();
  }
  result.exit_code = static_cast<int>(exit_code);
  if ((result.timed_out || result.output_capped) && result.exit_code == 0) {
    result.exit_code = static_cast<int>(kKilledExitCode);
  }
  return result;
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
