// A stand-in for MediaInfo and ExifTool in the black-box tests: copied into a
// temporary bin_dir under both names, it answers from a table the test wrote
// beside it and logs every call (see stub_protocol.h). Standard library only,
// so the same source serves the Windows build.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/stub/stub_protocol.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path from_utf8(const std::string& s) {
  return fs::path(std::u8string(s.begin(), s.end()));
}

std::string to_utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

[[noreturn]] void fail(const std::string& what) {
  std::fputs(("tool_stub: " + what + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::exit(99);
}

std::string read_whole(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_whole(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    fail("cannot write " + to_utf8(p));
  }
}

int own_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// Leaves a process that outlives this one, as a daemon does: in a session
// of its own, its standard streams on /dev/null, its pid under `daemons`.
void leave_daemon(const fs::path& daemons) {
#ifdef _WIN32
  (void)daemons;
  fail("the daemon action needs POSIX");
#else
  std::error_code ec;
  fs::create_directories(daemons, ec);
  const pid_t pid = ::fork();
  if (pid < 0) {
    fail("cannot fork");
  }
  if (pid > 0) {
    return;
  }
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd) {
    ::dup2(null, fd);
  }
  write_whole(daemons / std::to_string(::getpid()), "");
  std::this_thread::sleep_for(std::chrono::minutes(1));
  ::_exit(0);
#endif
}

std::size_t count_entries(const fs::path& dir) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    ++n;
  }
  return n;
}

// Polls a folder until it holds `want` entries or the timeout passes; the
// timeout only keeps a faulty program under test from hanging the suite.
// With `latch` set, the first caller that sees the count reached leaves that
// file behind, which releases the other callers too: a fast caller may well
// be gone again before a slower one polls.
void wait_for_entries(const fs::path& dir, std::size_t want, int timeout_ms,
                      const std::optional<fs::path>& latch) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < until) {
    std::error_code ec;
    if (latch && fs::exists(*latch, ec)) {
      return;
    }
    if (count_entries(dir) >= want) {
      if (latch) {
        write_whole(*latch, "");
      }
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string build_stream(const json& answer, const char* key) {
  if (!answer.contains(key)) {
    return {};
  }
  const json& v = answer.at(key);
  if (v.is_string()) {
    return v.get<std::string>();
  }
  std::string out;
  for (const json& piece : v) {
    const std::string text = piece.contains("byte")
                                 ? std::string(1, static_cast<char>(piece.at("byte").get<int>()))
                                 : piece.at("text").get<std::string>();
    const auto times = piece.value("times", std::uint64_t{1});
    out.reserve(out.size() + text.size() * times);
    for (std::uint64_t i = 0; i < times; ++i) {
      out += text;
    }
  }
  return out;
}

void write_stream(std::FILE* stream, const std::string& bytes) {
  if (!bytes.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
  }
  std::fflush(stream);
}

[[noreturn]] void hang() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

// The table beside this copy and the log folder both copies share.
class Stub {
 public:
  explicit Stub(const std::string& self) {
    const fs::path path = from_utf8(self);
    m_name = to_utf8(path.filename());
    const fs::path table_path = from_utf8(self + std::string(stub_protocol::kTableSuffix));
    std::error_code ec;
    if (fs::exists(table_path, ec)) {
      try {
        m_table = json::parse(read_whole(table_path));
      } catch (const json::exception& e) {
        fail("bad table " + to_utf8(table_path) + ": " + e.what());
      }
    }
    m_log = path.parent_path() / std::string(stub_protocol::kLogFolder);
    fs::create_directories(m_log / std::string(stub_protocol::kEvents), ec);
    fs::create_directories(running(), ec);
    fs::create_directories(ended(), ec);
  }

  const std::string& name() const { return m_name; }
  bool stays_open() const { return m_table.value("stay_open", true); }
  fs::path daemons() const { return m_log / std::string(stub_protocol::kDaemons); }

  // The answer for a call whose last argument is `key`.
  json answer_for(const std::string& key) const {
    json answer = m_table.value("default", json::object());
    if (m_table.contains("paths") && m_table["paths"].contains(key)) {
      answer = m_table["paths"][key];
    }
    return answer;
  }

  // Logs the start of a call with `args`; gives its name.
  std::string begin(const std::vector<std::string>& args) {
    std::string line = "start " + m_name;
    for (const std::string& arg : args) {
      line += ' ';
      line += stub_protocol::quote(arg);
    }
    const std::size_t event = claim_event(line);
    const std::string call = stub_protocol::event_name(event);
    write_whole(
        m_log / std::string(stub_protocol::kEvents) / call / std::string(stub_protocol::kPidFile),
        std::to_string(own_pid()));
    write_whole(running() / call, std::to_string(own_pid()));
    return call;
  }

  void end(const std::string& call) {
    std::error_code ec;
    fs::remove(running() / call, ec);
    claim_event("end " + call);
    write_whole(ended() / call, "");
  }

  // Waits and sleeps as the answer says.
  void wait_as_told(const json& answer) const {
    const int timeout_ms = answer.value("wait_timeout_ms", 20000);
    if (const auto n = answer.value("wait_running", 0); n > 0) {
      wait_for_entries(running(), static_cast<std::size_t>(n), timeout_ms,
                       m_log / ("running-reached-" + std::to_string(n)));
    }
    if (const auto n = answer.value("wait_ended", 0); n > 0) {
      wait_for_entries(ended(), static_cast<std::size_t>(n), timeout_ms, std::nullopt);
    }
    if (const auto ms = answer.value("delay_ms", 0); ms > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }

 private:
  fs::path running() const { return m_log / std::string(stub_protocol::kRunning); }
  fs::path ended() const { return m_log / std::string(stub_protocol::kEnded); }

  // Claims the lowest free event number by creating its folder, then fills
  // in the event's line. Creating a folder either succeeds for exactly one
  // process or reports that it exists, so concurrent stubs never share a
  // number.
  std::size_t claim_event(const std::string& line) const {
    const fs::path events = m_log / std::string(stub_protocol::kEvents);
    for (std::size_t n = 0;; ++n) {
      const fs::path dir = events / stub_protocol::event_name(n);
      std::error_code ec;
      if (fs::create_directory(dir, ec)) {
        write_whole(dir / std::string(stub_protocol::kEventFile), line);
        return n;
      }
      if (ec) {
        fail("cannot create " + to_utf8(dir) + ": " + ec.message());
      }
    }
  }

  std::string m_name;
  json m_table = json::object();
  fs::path m_log;
};

// One call: logged, waited, acted on; gives the exit code. With `kept`, the
// exit is not the process's own: "crash" and "quit" end the process before
// the status and ready lines; the caller writes those.
int answer_call(Stub& stub, const std::vector<std::string>& args, bool kept) {
  const json answer = stub.answer_for(args.empty() ? std::string() : args.back());
  const std::string call = stub.begin(args);
  stub.wait_as_told(answer);
  const std::string action = answer.value("action", std::string("exit"));
  if (action == "daemon") {
    leave_daemon(stub.daemons());
  }
  // stderr first: a caller that reads the streams one after the other would
  // block on a large stderr here, which is what the tests want to expose.
  write_stream(stderr, build_stream(answer, "err"));
  if (action == "spew") {
    const std::string chunk = build_stream(answer, "out");
    while (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), stdout) == chunk.size()) {
    }
    return 1;
  }
  write_stream(stdout, build_stream(answer, "out"));
  if (action == "hang") {
    hang();
  }
  stub.end(call);
  if (action == "crash") {
    std::abort();
  }
  if (kept && action == "quit") {
    std::exit(0);
  }
  return answer.value("exit", 0);
}

// The parts of one file's document: before its element, the element, after.
struct DocumentParts {
  std::string header;
  std::string element;
  std::string footer;
};

std::optional<DocumentParts> document_parts(const std::string& out) {
  const std::size_t start = out.find("<media");
  const std::size_t close = out.rfind("</media>");
  if (start == std::string::npos || close == std::string::npos || close < start) {
    return std::nullopt;
  }
  std::size_t end = close + std::string_view("</media>").size();
  if (out.compare(end, 2, "\r\n") == 0) {
    end += 2;
  } else if (out.compare(end, 1, "\n") == 0) {
    end += 1;
  }
  return DocumentParts{out.substr(0, start), out.substr(start, end - start), out.substr(end)};
}

// MediaInfo over several files: one call, one document.
int answer_batch(Stub& stub, const std::vector<std::string>& args) {
  const std::string call = stub.begin(args);
  std::string header;
  std::string footer;
  std::string elements;
  int exit_code = 0;
  bool first = true;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const json answer = stub.answer_for(args[i]);
    stub.wait_as_told(answer);
    const std::string action = answer.value("action", std::string("exit"));
    if (action == "hang") {
      hang();
    }
    if (action == "crash") {
      std::abort();
    }
    const std::string out = build_stream(answer, "out");
    if (const auto parts = document_parts(out)) {
      if (first) {
        header = parts->header;
        footer = parts->footer;
        first = false;
      }
      elements += parts->element;
    } else {
      elements += out;
    }
    if (exit_code == 0) {
      exit_code = answer.value("exit", 0);
    }
  }
  write_stream(stdout, header + elements + footer);
  stub.end(call);
  return exit_code;
}

// ExifTool kept running: requests from stdin until "-stay_open False".
int answer_requests(Stub& stub) {
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (!lines.empty() && lines.back() == "-stay_open" && line == "False") {
      return 0;
    }
    if (!line.starts_with("-execute")) {
      lines.push_back(line);
      continue;
    }
    const std::string number = line.substr(std::string_view("-execute").size());
    std::vector<std::string> args;
    std::string echo;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == "-echo3" && i + 1 < lines.size()) {
        echo = lines[++i];
      } else {
        args.push_back(lines[i]);
      }
    }
    lines.clear();
    int status = 0;
    if (args == std::vector<std::string>{"-ver"}) {
      write_stream(stdout, "12.57\n");
    } else {
      status = answer_call(stub, args, true);
    }
    if (const std::size_t at = echo.find("${status}"); at != std::string::npos) {
      echo.replace(at, std::string_view("${status}").size(), std::to_string(status));
    }
    write_stream(stdout, echo + "\n{ready" + number + "}\n");
    const json answer = stub.answer_for(args.empty() ? std::string() : args.back());
    if (answer.value("action", std::string()) == "chatter") {
      write_stream(stdout, "more\n");
    }
  }
  return 0;
}

bool kept_call(const std::vector<std::string>& args) {
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (rest.size() >= 2 && rest[0] == "-charset" && rest[1] == "filename=utf8") {
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  return rest == std::vector<std::string>{"-stay_open", "True", "-@", "-"};
}

int stub_main(const std::vector<std::string>& args) {
  if (args.empty()) {
    fail("no program name");
  }
  Stub stub(args[0]);
  const std::vector<std::string> call(args.begin() + 1, args.end());
  if (kept_call(args) && stub.stays_open()) {
    return answer_requests(stub);
  }
  if (call.size() > 2 && call[0] == "--Output=XML") {
    return answer_batch(stub, call);
  }
  return answer_call(stub, call, false);
}

}  // namespace

#ifdef _WIN32
// The wide entry point keeps arguments that the ANSI code page cannot hold.
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.push_back(to_utf8(fs::path(argv[i])));
  }
  return stub_main(args);
}
#else
int main(int argc, char** argv) {
  return stub_main(std::vector<std::string>(argv, argv + argc));
}
#endif
