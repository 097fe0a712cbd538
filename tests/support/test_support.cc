/*
 * Gives the black-box tests their scaffolding: temporary folders, byte-exact file access,
 * shell-based program runs and the entry point that starts GoogleTest. main stores the leftover
 * command-line arguments before any test runs, and the tests read them back through program_args.
 * Both run helpers end in platform::run_process, the terminal variant adding a thread that drains
 * a pseudo-terminal meanwhile. DocumentFiles compares files before and after a run, using a
 * process-wide record of what earlier runs left, and passes new content to keep_document.
 */
#include "tests/support/test_support.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <system_error>

#include <gtest/gtest.h>
#include <xxhash.h>

#include "common/platform.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <thread>
#endif

namespace test_support {
namespace {

std::vector<std::string>& args_storage() {
  static std::vector<std::string> args;
  return args;
}

// Only a leading slash triggers the conversion on Windows, so relative paths and other arguments
// pass through unchanged, forward slashes included.
std::string host_to_native(std::string s) {
#ifdef _WIN32
  // Wine maps the host's root folder to drive Z:.
  if (!s.empty() && s[0] == '/') {
    for (char& c : s) {
      if (c == '/') {
        c = '\\';
      }
    }
    s = "Z:" + s;
  }
#endif
  return s;
}

// Gives nothing for a missing path or a folder, without throwing; a regular file that cannot be
// opened still throws from read_bytes.
std::optional<std::string> read_if_exists(const std::string& utf8_path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(from_utf8(utf8_path), ec)) {
    return std::nullopt;
  }
  return read_bytes(utf8_path);
}

// What the runs of this process left in each file they wrote.
std::map<std::string, std::string>& left_by_runs() {
  // Keyed by the path text as given, so two spellings of one file count as two files.
  static std::map<std::string, std::string> files;
  return files;
}

}  // namespace

std::filesystem::path from_utf8(std::string_view s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string to_utf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::random_device rd;
  const auto base = std::filesystem::temp_directory_path();
  for (;;) {
    auto candidate = base / ("lxts-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    // False means the name is already taken, so the loop tries another; any other failure throws,
    // which keeps a missing or read-only base folder from looping forever.
    if (std::filesystem::create_directory(candidate)) {
      m_path = candidate;
      break;
    }
  }
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::file(std::string_view name) const {
  return to_utf8(m_path / from_utf8(name));
}

void write_bytes(const std::string& utf8_path, std::string_view bytes) {
  std::ofstream f(from_utf8(utf8_path), std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) {
    throw std::runtime_error("cannot write " + utf8_path);
  }
}

std::string lines(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    out.append(t);
    out.push_back('\n');
  }
  return out;
}

std::string read_bytes(const std::string& utf8_path) {
  std::ifstream f(from_utf8(utf8_path), std::ios::binary);
  if (!f) {
    throw std::runtime_error("cannot read " + utf8_path);
  }
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string pseudo_random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // Xorshift needs a non-zero state, since zero would only ever yield zeros. The state restarts on
  // each call, so a shorter result is a prefix of a longer one.
  std::uint32_t x = 2463534242u;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xFF);
  }
  return out;
}

std::string xxh3_128_hex(std::string_view bytes) {
  const XXH128_hash_t d = XXH3_128bits(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint64_t half : {d.high64, d.low64}) {
    // Shifts 60, 56, ... 0 give 16 digits per half, leading zeros included, so the result is 32
    // digits long for every input.
    for (int shift = 60; shift >= 0; shift -= 4) {
      out += kDigits[(half >> shift) & 0xF];
    }
  }
  return out;
}

ShellRun run_after_shell_setup(const std::string& setup, const std::string& program,
                               const std::vector<std::string>& args,
                               std::chrono::milliseconds time_limit) {
  // With -c, the shell takes the next argument as $0 and the rest as "$@", so program and
  // arguments need no quoting. exec replaces the shell, so the exit code is the program's own.
  std::vector<std::string> shell_args = {"-c", setup + "\nexec \"$0\" \"$@\"", program};
  shell_args.insert(shell_args.end(), args.begin(), args.end());
  ShellRun run;
  auto result = platform::run_process("/bin/sh", shell_args, time_limit);
  if (!result) {
    run.err = "cannot start /bin/sh: " + result.error().text;
    return run;
  }
  // -1 stands for a timeout as well as for a shell that could not start; only the latter puts the
  // "cannot start" text in err.
  run.exit_code = result->timed_out ? -1 : result->exit_code;
  run.out = std::move(result->out);
  run.err = std::move(result->err);
  return run;
}

#ifndef _WIN32
std::optional<ShellRun> run_with_terminal_stderr(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds time_limit) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) {
    return std::nullopt;
  }
  char name[256];
  int terminal = -1;
  // The terminal side can be opened only after grantpt and unlockpt. Close-on-exec keeps both
  // descriptors out of the program, which gets the terminal by name through the shell's
  // redirection.
  if (::fcntl(master, F_SETFD, FD_CLOEXEC) != 0 || ::grantpt(master) != 0 ||
      ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0 ||
      (terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
    ::close(master);
    return std::nullopt;
  }
  // Held open here for the whole run, so the end of what the program wrote
  // shows as the marker written after it rather than as a hang-up.
  termios mode{};
  ::tcgetattr(terminal, &mode);
  ::cfmakeraw(&mode);
  ::tcsetattr(terminal, TCSANOW, &mode);
  static constexpr std::string_view kEnd = "\x04end of run\x04";

  // Drained while the program runs: a terminal buffers only a few KiB, and a
  // writer blocked on a full one would never end.
  std::string received;
  std::atomic<bool> ended{false};
  std::thread reader([&] {
    int idle_polls_after_end = 0;
    char buffer[4096];
    // The marker normally ends the loop. Should it never come, 300 idle polls of 100 ms, counted
    // only once the run has ended, stop it after about 30 seconds.
    while (!received.ends_with(kEnd) && idle_polls_after_end < 300) {
      pollfd p{master, POLLIN, 0};
      const int ready = ::poll(&p, 1, 100);
      if (ready < 0 && errno != EINTR) {
        break;
      }
      if (ready > 0) {
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
          break;
        }
        received.append(buffer, static_cast<std::size_t>(n));
      } else if (ended) {
        ++idle_polls_after_end;
      }
    }
  });
  ShellRun run = run_after_shell_setup("exec 2>" + std::string(name), program, args, time_limit);
  (void)!::write(terminal, kEnd.data(), kEnd.size());
  ended = true;
  // The reader owns `received` and polls `master` until it is joined, so neither may be touched or
  // closed earlier.
  reader.join();
  ::close(terminal);
  ::close(master);
  if (received.ends_with(kEnd)) {
    received.resize(received.size() - kEnd.size());
  } else {
    ADD_FAILURE() << "the terminal's end marker never arrived";
  }
  run.err += received;
  return run;
}
#endif

// For "\rabc\r   \rdone" the first segment yields the text "abc"; the second is blank and as long
// as "abc", so the line counts as erased and "done" remains as `after`. A blank segment of another
// length, or one with no "\r" behind it, stays in `after` whole.
StatusLineBytes parse_status_line(std::string_view bytes) {
  StatusLineBytes parsed;
  while (bytes.starts_with('\r')) {
    // Without a further "\r" the segment runs to the end of the input, so anything printed
    // straight after a text becomes part of it.
    const std::size_t next = std::min(bytes.find('\r', 1), bytes.size());
    std::string_view segment = bytes.substr(1, next - 1);
    const std::size_t text_end = segment.find_last_not_of(' ');
    if (text_end == std::string_view::npos) {
      parsed.erased = next < bytes.size() && !parsed.texts.empty() &&
                      segment.size() == parsed.texts.back().size();
      if (parsed.erased) {
        bytes.remove_prefix(next + 1);
      }
      break;
    }
    parsed.texts.emplace_back(segment.substr(0, text_end + 1));
    bytes.remove_prefix(next);
  }
  parsed.after = bytes;
  return parsed;
}

const std::vector<std::string>& program_args() {
  return args_storage();
}

void keep_document(std::string_view kind, std::string_view bytes) {
  const char* dir = std::getenv("TEST_DOCUMENTS_DIR");
  if (dir == nullptr || *dir == '\0') {
    return;
  }
  // Several test programs store into the same folder at once.
  static const std::string process = std::to_string(std::random_device{}());
  static unsigned counter = 0;
  const std::filesystem::path folder = from_utf8(dir) / from_utf8(kind);
  std::filesystem::create_directories(folder);
  write_bytes(to_utf8(folder / (process + "-" + std::to_string(counter++) + ".json")), bytes);
}

void DocumentFiles::add(std::string_view kind, const std::string& utf8_path) {
  // The content is read here, so calling this after the run would make the file look unchanged.
  m_files.push_back({std::string(kind), utf8_path, read_if_exists(utf8_path)});
}

void DocumentFiles::keep_written() const {
  for (const File& f : m_files) {
    const auto after = read_if_exists(f.path);
    // A file rewritten with identical bytes counts as unchanged and is not saved.
    if (!after || after == f.before) {
      continue;
    }
    const auto left = left_by_runs().find(f.path);
    // Say a run creates a file holding X: it is saved and X recorded. If the next run starts from
    // X, its output is saved too. If the test puts T there first, T differs from X, so the record
    // goes and later rewrites are skipped as well, until a run finds the file absent.
    if (f.before && (left == left_by_runs().end() || left->second != *f.before)) {
      // Derived from the test's own file, and so is every later run's.
      left_by_runs().erase(f.path);
      continue;
    }
    left_by_runs()[f.path] = *after;
    keep_document(f.kind, *after);
  }
}

}  // namespace test_support

int main(int argc, char** argv) {
  platform::init_process();
  testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has removed its own flags from argv by now, so what remains after the program
  // name is meant for the tests.
  for (int i = 1; i < argc; ++i) {
    test_support::args_storage().push_back(test_support::host_to_native(argv[i]));
  }
  return RUN_ALL_TESTS();
}
