// Children on Windows: each started suspended into a job object that kills
// everything in it when closed, with its output on overlapped named pipes.

#include "common/child.h"
#include "common/win32/handle.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include "common/platform_detail.h"
#include "common/win32/win32_text.h"

namespace platform::detail {
namespace {

using win32::Handle;

tl::unexpected<OsError> error(DWORD code) {
  return tl::unexpected(make_os_error(static_cast<int>(code)));
}

DWORD wait_ms(const Deadline& deadline) {
  if (!deadline) {
    return INFINITE;
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
  return left.count() <= 0 ? 0
                           : static_cast<DWORD>(std::min<std::int64_t>(left.count(), INFINITE - 1));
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

  // Gives in `got` the bytes of the read whose event is set (none while it
  // is still under way, or when it found the end, which closes the reader).
  // Returns the error of a failed read.
  DWORD finish_read(std::string_view& got) {
    got = {};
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
      if (error == ERROR_OPERATION_ABORTED) {
        // The thread that started the read has ended, and the system
        // cancels a thread's reads then: a child kept for one request after
        // another is read by whichever thread asks. What came before the
        // cancel is kept; the next call reads again.
        got = std::string_view(m_buffer.get(), n);
        return 0;
      }
      return error;
    }
    // A zero-byte write by the child reads as zero bytes, not as the end.
    got = std::string_view(m_buffer.get(), n);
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

// A pipe for one of the child's standard streams: our overlapped end and
// the child's plain end, neither inheritable yet. An anonymous pipe cannot
// do overlapped I/O, so it is a named one under a name of this process that
// nobody else may take first or reach from another machine. `to_child`: the
// child reads it (its input); otherwise we do.
tl::expected<std::pair<Handle, Handle>, DWORD> make_pipe(bool to_child) {
  static std::atomic<std::uint64_t> serial{0};
  const std::wstring name = L"\\\\.\\pipe\\child-stream-" + std::to_wstring(GetCurrentProcessId()) +
                            L"-" + std::to_wstring(serial.fetch_add(1)) + L"-" +
                            std::to_wstring(GetTickCount64());
  const DWORD direction = to_child ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND;
  Handle ours(CreateNamedPipeW(
      name.c_str(), direction | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      to_child ? 65536 : 0, to_child ? 0 : 65536, 0, nullptr));
  if (!ours) {
    return tl::unexpected(GetLastError());
  }
  Handle theirs(CreateFileW(name.c_str(), to_child ? GENERIC_READ : GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!theirs) {
    return tl::unexpected(GetLastError());
  }
  return std::pair{std::move(ours), std::move(theirs)};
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

// The child's ends of its three standard streams: the write ends of our two
// output pipes and a copy of our stdin (none when we have no usable one).
struct ChildEnds {
  Handle out;
  Handle err;
  Handle in;
};

// Creates the process suspended, with only `ends` inherited. Several
// children start at once from different threads, and a pipe end leaked into
// a sibling would keep this child's pipe open until that sibling ends. Only
// the handles listed here reach this child; and since not every
// implementation of Windows honours the list, the child's ends are also
// inheritable only while this child starts, under a lock that every start
// takes. Ours are closed once the child has its copies (or the pipes never
// report their end), before any other start can see them.
tl::expected<PROCESS_INFORMATION, DWORD> create_suspended(const std::wstring& application,
                                                          std::wstring& command_line,
                                                          ChildEnds ends) {
  std::array<HANDLE, 3> inherited{ends.out.get(), ends.err.get(), ends.in.get()};
  const std::size_t inherited_count = ends.in ? 3 : 2;
  AttributeList attributes;
  if (const DWORD error = attributes.init_handle_list(inherited.data(), inherited_count)) {
    return tl::unexpected(error);
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  if (ends.in) {
    startup.StartupInfo.hStdInput = ends.in.get();
  } else if (HANDLE ours = GetStdHandle(STD_INPUT_HANDLE); is_console_pseudo_handle(ours)) {
    startup.StartupInfo.hStdInput = ours;
  }
  startup.StartupInfo.hStdOutput = ends.out.get();
  startup.StartupInfo.hStdError = ends.err.get();
  startup.lpAttributeList = attributes.list();
  // Suspended until it is in the job, so nothing it starts escapes the job.
  DWORD flags = CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (GetConsoleWindow() == nullptr) {
    // Without a console of our own, each console tool would open a window.
    flags |= CREATE_NO_WINDOW;
  }
  PROCESS_INFORMATION info{};
  std::lock_guard lock(g_start_lock);
  for (std::size_t i = 0; i < inherited_count; ++i) {
    if (!SetHandleInformation(inherited[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
      const DWORD error = GetLastError();
      ends = ChildEnds{};
      return tl::unexpected(error);
    }
  }
  const BOOL created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr,
                                      TRUE, flags, nullptr, nullptr, &startup.StartupInfo, &info);
  const DWORD error = GetLastError();
  ends = ChildEnds{};
  if (!created) {
    return tl::unexpected(error);
  }
  return info;
}

}  // namespace

// A started child: its process, the job that holds it and everything it
// starts (none where jobs cannot nest), and our ends of its output pipes.
// The readers' buffers and OVERLAPPED records must not move once a read is
// in flight, so the state lives on the heap.
struct Child::State {
  Handle process;
  Handle job;
  PipeReader streams[2];
  // Our end of the child's input pipe, and the event its writes signal.
  Handle input;
  Handle input_event;
};

Child::Child(std::unique_ptr<State> state) : m_state(std::move(state)) {}
Child::Child(Child&& other) noexcept = default;
Child& Child::operator=(Child&& other) noexcept = default;
Child::~Child() = default;

int Child::killed_exit_code() {
  return static_cast<int>(kKilledExitCode);
}

tl::expected<Child, OsError> Child::start(const std::string& program,
                                          const std::vector<std::string>& args, Input input) {
  if (has_nul(program)) {
    return error(ERROR_INVALID_NAME);
  }
  if (std::any_of(args.begin(), args.end(), has_nul)) {
    return error(ERROR_INVALID_PARAMETER);
  }
  std::vector<std::wstring> wide_args;
  for (const std::string& arg : args) {
    wide_args.push_back(win32::widen(arg));
  }
  std::wstring command_line = win32::build_command_line(win32::widen(program), wide_args);
  auto out_pipe = make_pipe(false);
  if (!out_pipe) {
    return error(out_pipe.error());
  }
  auto err_pipe = make_pipe(false);
  if (!err_pipe) {
    return error(err_pipe.error());
  }
  auto state = std::make_unique<State>();
  Handle child_input;
  if (input == Input::Pipe) {
    auto in_pipe = make_pipe(true);
    if (!in_pipe) {
      return error(in_pipe.error());
    }
    state->input = std::move(in_pipe->first);
    child_input = std::move(in_pipe->second);
    state->input_event = Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->input_event) {
      return error(GetLastError());
    }
  } else {
    child_input = stdin_copy();
  }
  auto info = create_suspended(
      win32::native_path(program), command_line,
      ChildEnds{std::move(out_pipe->second), std::move(err_pipe->second), std::move(child_input)});
  if (!info) {
    return error(info.error());
  }
  state->process = Handle(info->hProcess);
  const Handle thread(info->hThread);
  state->job = make_kill_on_close_job();
  // Where jobs cannot nest (before Windows 8, inside a foreign job) the child
  // runs outside one and a kill ends only the child itself.
  if (state->job && !AssignProcessToJobObject(state->job.get(), state->process.get())) {
    state->job.reset();
  }
  Child child(std::move(state));
  DWORD failure = child.m_state->streams[0].attach(std::move(out_pipe->first));
  if (failure == 0) {
    failure = child.m_state->streams[1].attach(std::move(err_pipe->first));
  }
  if (failure == 0 && ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
    failure = GetLastError();
  }
  if (failure != 0) {
    child.kill_tree();
    return error(failure);
  }
  return child;
}

bool Child::streams_open() const {
  return m_state->streams[0].open() || m_state->streams[1].open();
}

tl::expected<ChildRead, OsError> Child::read(const Deadline& deadline) {
  for (;;) {
    std::array<HANDLE, 2> events{};
    std::array<Stream, 2> which{};
    DWORD count = 0;
    for (const Stream s : {Stream::Out, Stream::Err}) {
      PipeReader& reader = m_state->streams[static_cast<int>(s)];
      const bool was_open = reader.open();
      if (const DWORD failure = reader.start_read()) {
        return error(failure);
      }
      if (was_open && !reader.open()) {
        return ChildRead{ChildRead::Kind::Closed, s, {}};
      }
      if (reader.open()) {
        events[count] = reader.event();
        which[count++] = s;
      }
    }
    if (count == 0) {
      return ChildRead{};
    }
    const DWORD result = WaitForMultipleObjects(count, events.data(), FALSE, wait_ms(deadline));
    if (result == WAIT_TIMEOUT) {
      if (deadline && Clock::now() >= *deadline) {
        return ChildRead{};
      }
      continue;
    }
    if (result >= WAIT_OBJECT_0 + count) {
      return error(GetLastError());
    }
    const Stream s = which[result - WAIT_OBJECT_0];
    PipeReader& reader = m_state->streams[static_cast<int>(s)];
    std::string_view got;
    if (const DWORD failure = reader.finish_read(got)) {
      return error(failure);
    }
    if (!reader.open()) {
      return ChildRead{ChildRead::Kind::Closed, s, {}};
    }
    return ChildRead{ChildRead::Kind::Bytes, s, got};
  }
}

bool Child::write_input(std::string_view bytes, const Deadline& deadline) {
  while (m_state->input && !bytes.empty()) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = m_state->input_event.get();
    const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 16));
    DWORD written = 0;
    if (!WriteFile(m_state->input.get(), bytes.data(), size, nullptr, &overlapped) &&
        GetLastError() != ERROR_IO_PENDING) {
      return false;
    }
    // Done at once or later, the event is set either way when it completes;
    // a write the child does not take in time is cancelled and waited for.
    if (WaitForSingleObject(overlapped.hEvent, wait_ms(deadline)) != WAIT_OBJECT_0) {
      CancelIoEx(m_state->input.get(), &overlapped);
      GetOverlappedResult(m_state->input.get(), &overlapped, &written, TRUE);
      return false;
    }
    if (!GetOverlappedResult(m_state->input.get(), &overlapped, &written, FALSE)) {
      return false;
    }
    bytes.remove_prefix(written);
  }
  return bytes.empty();
}

void Child::close_input() {
  m_state->input.reset();
}

void Child::close_streams() {
  m_state->streams[0].close();
  m_state->streams[1].close();
  m_state->input.reset();
}

void Child::kill_tree() {
  if (m_state->job) {
    TerminateJobObject(m_state->job.get(), kKilledExitCode);
  } else {
    TerminateProcess(m_state->process.get(), kKilledExitCode);
  }
}

tl::expected<std::optional<int>, OsError> Child::wait(const Deadline& deadline) {
  if (WaitForSingleObject(m_state->process.get(), wait_ms(deadline)) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD exit_code = kKilledExitCode;
  if (!GetExitCodeProcess(m_state->process.get(), &exit_code)) {
    return error(GetLastError());
  }
  return static_cast<int>(exit_code);
}

// Each child's job ends everything in it once its last handle closes, and
// the process's end closes them all.
void end_all_children() {}

void end_leftovers() {}

}  // namespace platform::detail

namespace platform {

bool tools_read_names_as_ansi() {
  return true;
}

}  // namespace platform
