// A stand-in for MediaInfo and ExifTool in the black-box tests: copied into a
// temporary bin_dir under both names, it answers from a table the test wrote
// beside it and logs every call (see stub_protocol.h). Standard library only,
// so the same source serves the Windows build.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Claims the lowest free event number by creating its folder, then fills in
// the event's line. Creating a folder either succeeds for exactly one process
// or reports that it exists, so concurrent stubs never share a number.
std::size_t claim_event(const fs::path& log, const std::string& line) {
  const fs::path events = log / std::string(stub_protocol::kEvents);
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

void write_stream(std::FILE* stream, const std::string& bytes) {
  if (!bytes.empty()) {
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
  }
  std::fflush(stream);
}

int stub_main(const std::vector<std::string>& args) {
  if (args.empty()) {
    fail("no program name");
  }
  fs::path self = from_utf8(args[0]);
  fs::path table_path = from_utf8(args[0] + std::string(stub_protocol::kTableSuffix));
  const std::string name = to_utf8(self.filename());

  json answer = json::object();
  {
    std::error_code ec;
    if (fs::exists(table_path, ec)) {
      json table;
      try {
        table = json::parse(read_whole(table_path));
      } catch (const json::exception& e) {
        fail("bad table " + to_utf8(table_path) + ": " + e.what());
      }
      answer = table.value("default", json::object());
      const std::string key = args.size() > 1 ? args.back() : std::string();
      if (table.contains("paths") && table["paths"].contains(key)) {
        answer = table["paths"][key];
      }
    }
  }

  const fs::path log = self.parent_path() / std::string(stub_protocol::kLogFolder);
  const fs::path running = log / std::string(stub_protocol::kRunning);
  const fs::path ended = log / std::string(stub_protocol::kEnded);
  {
    std::error_code ec;
    fs::create_directories(log / std::string(stub_protocol::kEvents), ec);
    fs::create_directories(running, ec);
    fs::create_directories(ended, ec);
  }

  std::string start_line = "start " + name;
  for (std::size_t i = 1; i < args.size(); ++i) {
    start_line += ' ';
    start_line += stub_protocol::quote(args[i]);
  }
  const std::size_t call = claim_event(log, start_line);
  const std::string call_name = stub_protocol::event_name(call);
  write_whole(running / call_name, std::to_string(own_pid()));

  const int timeout_ms = answer.value("wait_timeout_ms", 20000);
  if (const auto n = answer.value("wait_running", 0); n > 0) {
    wait_for_entries(running, static_cast<std::size_t>(n), timeout_ms,
                     log / ("running-reached-" + std::to_string(n)));
  }
  if (const auto n = answer.value("wait_ended", 0); n > 0) {
    wait_for_entries(ended, static_cast<std::size_t>(n), timeout_ms, std::nullopt);
  }
  if (const auto ms = answer.value("delay_ms", 0); ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  // stderr first: a caller that reads the streams one after the other would
  // block on a large stderr here, which is what the tests want to expose.
  const std::string action = answer.value("action", std::string("exit"));
  if (action == "daemon") {
    leave_daemon(log / std::string(stub_protocol::kDaemons));
  }
  write_stream(stderr, build_stream(answer, "err"));
  if (action == "spew") {
    const std::string chunk = build_stream(answer, "out");
    while (!chunk.empty() && std::fwrite(chunk.data(), 1, chunk.size(), stdout) == chunk.size()) {
    }
    return 1;
  }
  write_stream(stdout, build_stream(answer, "out"));
  if (action == "hang") {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  }

  std::error_code ec;
  fs::remove(running / call_name, ec);
  claim_event(log, "end " + call_name);
  write_whole(ended / call_name, "");

  if (action == "crash") {
    std::abort();
  }
  return answer.value("exit", 0);
}

}  // namespace

#ifdef _WIN32
// The wide entry point keeps arguments that the ANSI code page cannot hold.
int wmain(int argc, wchar_t** argv) {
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
