// A child process for the platform tests. The first argument picks the mode:
//   echo ARG...            each ARG as "<byte length>:<bytes>\n" on stdout
//   flood MIB              MIB MiB on stdout and on stderr, interleaved in
//                          64 KiB chunks; chunk k is ('a' + k % 26) on stdout
//                          and ('A' + k % 26) on stderr
//   spew                   prints 64 KiB chunks on stdout until that fails
//   flood-sleep MIB SECONDS  flood MIB, then sleeps
//   escape SECONDS BEAT    (POSIX) starts "beat BEAT SECONDS" of itself in a
//                          new session sharing our stdout and stderr, so a kill
//                          of our process group misses it; waits for its first
//                          beat, prints "started <its pid>\n" and sleeps as long
//   orphan SECONDS BEAT    (POSIX) leaves "beat BEAT 3600" of itself in a new
//                          session, on /dev/null, whose parent has already
//                          ended; waits for its first beat, prints "started\n"
//                          and sleeps SECONDS
//   launch BEAT            (POSIX) starts "beat BEAT 3600" of itself, exits
//   exit CODE              exits with CODE
//   crash                  aborts
//   sleep SECONDS          sleeps
//   mute-sleep SECONDS     closes stdout and stderr, then sleeps
//   beat PATH SECONDS      rewrites PATH with a rising counter every 10 ms
//   tree SECONDS BEAT      starts "beat BEAT SECONDS" of itself sharing our
//                          stdout and stderr, waits for its first beat,
//                          prints "started\n", then sleeps
//   wait-file PATH         waits until PATH exists, then exits with 0
//   ready-wait READY GATE  creates READY, then waits until GATE exists
//   stderr-terminal        "yes\n" on stdout when stderr is a terminal, else "no\n"
//   answer-lines           answers each line read from stdin: "quit" exits,
//                          "hang" sleeps for ever, "chatter" prints "done\n"
//                          and then "more\n", "big N" prints N bytes of 'x' and
//                          "done\n", and any other line is printed back with
//                          "\ndone\n"; each answer also puts "err\n" on stderr
// A wait that lasts longer than two minutes gives up with exit code 3.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/platform.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
extern char** environ;
#endif

namespace {

constexpr int kUsage = 64;
constexpr int kGaveUp = 3;

std::filesystem::path from_utf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

int wait_for_file(const std::string& path) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  std::error_code ec;
  while (!std::filesystem::exists(from_utf8(path), ec)) {
    if (std::chrono::steady_clock::now() > give_up) {
      return kGaveUp;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}

#ifndef _WIN32
// Starts "<self> beat <beat_path> <seconds>" in a session of its own with our
// stdout and stderr; gives its pid, 0 when it could not be started.
pid_t start_escaping_grandchild(const std::string& self, const std::string& beat_path,
                                const std::string& seconds) {
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("beat"),
                             const_cast<char*>(beat_path.c_str()),
                             const_cast<char*>(seconds.c_str()), nullptr};
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) {
    return 0;
  }
  pid_t pid = 0;
  const bool ok = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID) == 0 &&
                  posix_spawn(&pid, self.c_str(), nullptr, &attr, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  return ok ? pid : 0;
}

// Starts "<self> launch <beat_path>" in a session of its own with its
// streams on /dev/null; what it leaves beating has lost its parent at once.
pid_t start_orphan(const std::string& self, const std::string& beat_path) {
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("launch"),
                             const_cast<char*>(beat_path.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    return 0;
  }
  if (posix_spawnattr_init(&attr) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return 0;
  }
  pid_t pid = 0;
  const bool ok = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID) == 0 &&
                  posix_spawn(&pid, self.c_str(), &actions, &attr, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return ok ? pid : 0;
}
#endif

// Starts "<self> beat <beat_path> <seconds>" with our own stdout and stderr,
// so that the grandchild keeps the parent's pipes open for as long as it lives.
bool start_beating_grandchild(const std::string& self, const std::string& beat_path,
                              const std::string& seconds) {
#ifdef _WIN32
  (void)self;
  wchar_t module[32768];
  const DWORD length = GetModuleFileNameW(nullptr, module, 32768);
  if (length == 0 || length >= 32768) {
    return false;
  }
  const int wide_length = MultiByteToWideChar(CP_UTF8, 0, beat_path.data(),
                                              static_cast<int>(beat_path.size()), nullptr, 0);
  std::wstring wide_beat(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, beat_path.data(), static_cast<int>(beat_path.size()),
                      wide_beat.data(), wide_length);
  // The test's paths hold no quotes or trailing backslashes, so plain quoting
  // is enough here.
  std::wstring command = L"\"" + std::wstring(module, length) + L"\" beat \"" + wide_beat + L"\" ";
  command.append(seconds.begin(), seconds.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(module, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                      &info)) {
    return false;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return true;
#else
  std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>("beat"),
                             const_cast<char*>(beat_path.c_str()),
                             const_cast<char*>(seconds.c_str()), nullptr};
  pid_t pid = 0;
  return posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) == 0;
#endif
}

int flood(unsigned long mib) {
  constexpr std::size_t kChunk = 64 * 1024;
  const unsigned long chunks = mib * 16;
  std::string out_chunk(kChunk, ' ');
  std::string err_chunk(kChunk, ' ');
  for (unsigned long k = 0; k < chunks; ++k) {
    out_chunk.assign(kChunk, static_cast<char>('a' + k % 26));
    err_chunk.assign(kChunk, static_cast<char>('A' + k % 26));
    if (!platform::write_stdout(out_chunk) || !platform::write_stderr(err_chunk)) {
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = platform::utf8_arguments(argc, argv);
  if (args.size() < 2) {
    return kUsage;
  }
  const std::string_view mode = args[1];
  const std::size_t operands = args.size() - 2;

  if (mode == "echo") {
    std::string out;
    for (std::size_t i = 2; i < args.size(); ++i) {
      out += std::to_string(args[i].size()) + ":" + args[i] + "\n";
    }
    return platform::write_stdout(out) ? 0 : 1;
  }
  if (mode == "flood" && operands == 1) {
    return flood(std::stoul(args[2]));
  }
  if (mode == "flood-sleep" && operands == 2) {
    const int flooded = flood(std::stoul(args[2]));
    std::this_thread::sleep_for(std::chrono::seconds(std::stoul(args[3])));
    return flooded;
  }
  if (mode == "spew") {
    const std::string chunk(64 * 1024, 'y');
    while (platform::write_stdout(chunk)) {
    }
    return 1;
  }
#ifndef _WIN32
  if (mode == "escape" && operands == 2) {
    const pid_t pid = start_escaping_grandchild(args[0], args[3], args[2]);
    if (pid == 0 || wait_for_file(args[3]) != 0) {
      return 2;
    }
    platform::write_stdout("started " + std::to_string(pid) + "\n");
    std::this_thread::sleep_for(std::chrono::seconds(std::stoul(args[2])));
    return 0;
  }
  if (mode == "orphan" && operands == 2) {
    if (start_orphan(args[0], args[3]) == 0 || wait_for_file(args[3]) != 0) {
      return 2;
    }
    platform::write_stdout("started\n");
    std::this_thread::sleep_for(std::chrono::seconds(std::stoul(args[2])));
    return 0;
  }
  if (mode == "launch" && operands == 1) {
    std::vector<char*> argv = {const_cast<char*>(args[0].c_str()), const_cast<char*>("beat"),
                               const_cast<char*>(args[2].c_str()), const_cast<char*>("3600"),
                               nullptr};
    pid_t pid = 0;
    return posix_spawn(&pid, args[0].c_str(), nullptr, nullptr, argv.data(), environ) == 0 ? 0 : 2;
  }
#endif
  if (mode == "answer-lines") {
    std::string line;
    while (std::getline(std::cin, line)) {
      platform::write_stderr("err\n");
      if (line == "quit") {
        return 0;
      }
      if (line == "hang") {
        std::this_thread::sleep_for(std::chrono::hours(1));
      } else if (line == "chatter") {
        platform::write_stdout("done\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        platform::write_stdout("more\n");
      } else if (line.starts_with("big ")) {
        platform::write_stdout(std::string(std::stoul(line.substr(4)), 'x') + "done\n");
      } else {
        platform::write_stdout(line + "\ndone\n");
      }
    }
    return 0;
  }
  if (mode == "stderr-terminal") {
    return platform::write_stdout(platform::stderr_is_terminal() ? "yes\n" : "no\n") ? 0 : 1;
  }
  if (mode == "exit" && operands == 1) {
    return std::stoi(args[2]);
  }
  if (mode == "crash") {
    std::abort();
  }
  if (mode == "sleep" && operands == 1) {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoul(args[2])));
    return 0;
  }
  if (mode == "mute-sleep" && operands == 1) {
    std::fclose(stdout);
    std::fclose(stderr);
    std::this_thread::sleep_for(std::chrono::seconds(std::stoul(args[2])));
    return 0;
  }
  if (mode == "beat" && operands == 2) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(std::stoul(args[3]));
    for (unsigned long beat = 0; std::chrono::steady_clock::now() < end; ++beat) {
      platform::write_file(args[2], std::to_string(beat));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }
  if (mode == "tree" && operands == 2) {
    if (!start_beating_grandchild(args[0], args[3], args[2]) || wait_for_file(args[3]) != 0) {
      return 2;
    }
    platform::write_stdout("started\n");
    std::this_thread::sleep_for(std::chrono::seconds(std::stoul(args[2])));
    return 0;
  }
  if (mode == "wait-file" && operands == 1) {
    return wait_for_file(args[2]);
  }
  if (mode == "ready-wait" && operands == 2) {
    if (!platform::write_file(args[2], "ready")) {
      return 2;
    }
    return wait_for_file(args[3]);
  }
  return kUsage;
}
