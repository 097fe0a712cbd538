#include "common/platform.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform_detail.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

// Long enough that no healthy child comes near it.
constexpr auto kGenerous = std::chrono::milliseconds(120'000);

std::string ends_with_os_error(const platform::OsError& e) {
  return " (os error " + std::to_string(e.code) + ")";
}

void expect_os_error_form(const platform::OsError& e) {
  EXPECT_NE(e.code, 0);
  const std::string suffix = ends_with_os_error(e);
  ASSERT_GT(e.text.size(), suffix.size()) << e.text;
  EXPECT_EQ(e.text.substr(e.text.size() - suffix.size()), suffix) << e.text;
  // The system message comes first and carries no trailing white space.
  const char before = e.text[e.text.size() - suffix.size() - 1];
  EXPECT_TRUE(before != ' ' && before != '\n' && before != '\r' && before != '\t') << e.text;
}

const std::string& helper() {
  const auto& args = test_support::program_args();
  if (args.empty()) {
    static const std::string none;
    return none;
  }
  return args[0];
}

#define REQUIRE_HELPER()                                                    \
  do {                                                                      \
    if (helper().empty()) {                                                 \
      GTEST_SKIP() << "pass the child helper's path as the first argument"; \
    }                                                                       \
  } while (false)

platform::ProcessResult run_helper(const std::vector<std::string>& args,
                                   std::chrono::milliseconds limit = kGenerous) {
  auto result = platform::run_process(helper(), args, limit);
  if (!result) {
    ADD_FAILURE() << "cannot run the helper: " << result.error().text;
    return {};
  }
  return *result;
}

// --- text of OS errors --------------------------------------------------

TEST(OsError, TextHasTheSystemMessageAndTheCode) {
  const platform::OsError e = platform::make_os_error(2);
  EXPECT_EQ(e.code, 2);
  expect_os_error_form(e);
  EXPECT_EQ(platform::os_error_text(2), e.text);
#ifndef _WIN32
  EXPECT_EQ(e.text, "No such file or directory (os error 2)");
#endif
}

TEST(OsError, IsSafeFromManyThreads) {
  std::vector<std::future<bool>> results;
  for (int t = 0; t < 4; ++t) {
    results.push_back(std::async(std::launch::async, [t] {
      const int code = t % 2 == 0 ? 2 : 13;
      const std::string expected = platform::os_error_text(code);
      for (int i = 0; i < 2000; ++i) {
        if (platform::os_error_text(code) != expected) {
          return false;
        }
      }
      return true;
    }));
  }
  for (auto& r : results) {
    EXPECT_TRUE(r.get());
  }
}

// --- paths ---------------------------------------------------------------

TEST(Paths, JoinAndToolArgumentForm) {
#ifndef _WIN32
  const struct {
    std::string_view dir;
    std::string_view name;
    std::string_view joined;
  } joins[] = {
      {"", "tool.exe", "tool.exe"},
      {"/opt/bin", "tool.exe", "/opt/bin/tool.exe"},
      {"/opt/bin/", "tool.exe", "/opt/bin/tool.exe"},
      {"/", "tool.exe", "/tool.exe"},
      {"rel", "tool.exe", "rel/tool.exe"},
  };
  for (const auto& j : joins) {
    EXPECT_EQ(platform::join_path(j.dir, j.name), j.joined) << j.dir;
  }
  EXPECT_EQ(platform::tool_argument_path("-w.jpg"), "./-w.jpg");
  EXPECT_EQ(platform::tool_argument_path("--Version"), "./--Version");

  const struct {
    std::string_view path;
    std::string_view parent;
  } parents[] = {
      {"cache.json", ""},       {"dir/cache.json", "dir"}, {"/a/b/cache.json", "/a/b"},
      {"/a//cache.json", "/a"}, {"/cache.json", "/"},      {"", ""},
  };
  for (const auto& p : parents) {
    EXPECT_EQ(platform::parent_path(std::string(p.path)), p.parent) << p.path;
  }
#endif
  for (const std::string_view unchanged : {"", "a-b", "/x/-y", "+z", " -a"}) {
    EXPECT_EQ(platform::tool_argument_path(unchanged), unchanged);
  }
}

// --- whole files ---------------------------------------------------------

TEST(Files, WriteThenReadRoundTripsBytes) {
  TempDir dir;
  const std::string path = dir.file("data \xC3\xA9.bin");
  std::string bytes;
  for (int i = 0; i < 300000; ++i) {
    bytes.push_back(static_cast<char>(i * 7));
  }
  bytes += "\r\n\n\r";
  ASSERT_TRUE(platform::write_file(path, bytes));
  EXPECT_EQ(test_support::read_bytes(path), bytes);
  const auto back = platform::read_file(path);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, bytes);
}

TEST(Files, RewriteTruncates) {
  TempDir dir;
  const std::string path = dir.file("f");
  ASSERT_TRUE(platform::write_file(path, "a much longer first content"));
  ASSERT_TRUE(platform::write_file(path, "short"));
  EXPECT_EQ(test_support::read_bytes(path), "short");
  ASSERT_TRUE(platform::write_file(path, ""));
  EXPECT_EQ(platform::read_file(path).value(), "");
}

TEST(Files, FailuresCarryTheOsError) {
  TempDir dir;
  const auto missing = platform::read_file(dir.file("missing"));
  ASSERT_FALSE(missing);
  expect_os_error_form(missing.error());
  EXPECT_EQ(missing.error().code, 2);

  const auto folder = platform::read_file(test_support::to_utf8(dir.path()));
  ASSERT_FALSE(folder);
  expect_os_error_form(folder.error());
#ifndef _WIN32
  EXPECT_EQ(folder.error().code, EISDIR);
#endif

  const auto no_parent = platform::write_file(dir.file("no/such/dir/f"), "x");
  ASSERT_FALSE(no_parent);
  expect_os_error_form(no_parent.error());

  const auto open_missing = platform::InputFile::open(dir.file("missing"));
  ASSERT_FALSE(open_missing);
  expect_os_error_form(open_missing.error());
}

// A NUL would cut the path short in the OS call and name another file: here
// "<dir>/real" exists, and "<dir>/real\0tail" must not reach it.
TEST(Files, PathWithNulIsRefusedNotCutShort) {
  TempDir dir;
  const std::string real = dir.file("real");
  test_support::write_bytes(real, "content");
  const std::string cut = real + std::string(1, '\0') + "tail";

  EXPECT_FALSE(platform::read_file(cut));
  EXPECT_FALSE(platform::file_meta(cut));
  EXPECT_FALSE(platform::InputFile::open(cut));
  EXPECT_FALSE(platform::write_file(cut, "x"));
  EXPECT_EQ(test_support::read_bytes(real), "content");
  EXPECT_FALSE(platform::create_directories(cut + "/sub"));
  EXPECT_FALSE(platform::run_process(helper(), {"echo", cut}, kGenerous));
}

// Both ways of reading, the plain one and the one that tells whether it
// waited, go through the file to its end.
TEST(Files, InputFileReadsInChunksToTheEnd) {
  TempDir dir;
  const std::string path = dir.file("chunks");
  const std::string bytes = test_support::pseudo_random_bytes(100000);
  test_support::write_bytes(path, bytes);
  for (const bool telling : {false, true}) {
    SCOPED_TRACE(telling ? "read_telling" : "read");
    auto file = platform::InputFile::open(path);
    ASSERT_TRUE(file) << file.error().text;
    platform::InputFile moved = std::move(*file);
    std::string got;
    std::byte buffer[4096];
    for (;;) {
      tl::expected<std::size_t, platform::OsError> n = 0;
      if (telling) {
        const auto told = moved.read_telling(buffer);
        n = told ? tl::expected<std::size_t, platform::OsError>(told->bytes)
                 : tl::unexpected(told.error());
      } else {
        n = moved.read(buffer);
      }
      ASSERT_TRUE(n) << n.error().text;
      if (*n == 0) {
        break;
      }
      got.append(reinterpret_cast<const char*>(buffer), *n);
    }
    EXPECT_EQ(got, bytes);
  }
}

TEST(Files, CreateDirectoriesNestedAndExisting) {
  TempDir dir;
  const std::string nested = dir.file("a/b/c");
  ASSERT_TRUE(platform::create_directories(nested));
  EXPECT_TRUE(std::filesystem::is_directory(test_support::from_utf8(nested)));
  EXPECT_TRUE(platform::create_directories(nested));
  EXPECT_TRUE(platform::create_directories(dir.file("a")));
  ASSERT_TRUE(platform::write_file(nested + "/f.json", "{}"));

  // A file in the way is an error, both as the target and as an ancestor.
  test_support::write_bytes(dir.file("plain"), "x");
  const auto on_file = platform::create_directories(dir.file("plain"));
  ASSERT_FALSE(on_file);
  expect_os_error_form(on_file.error());
  const auto below_file = platform::create_directories(dir.file("plain/sub"));
  ASSERT_FALSE(below_file);
  expect_os_error_form(below_file.error());
}

// --- metadata ------------------------------------------------------------

TEST(FileMeta, RegularFileAndDirectory) {
  TempDir dir;
  const std::string path = dir.file("f");
  test_support::write_bytes(path, "12345");
  const auto meta = platform::file_meta(path);
  ASSERT_TRUE(meta) << meta.error().text;
  EXPECT_TRUE(meta->is_regular);
  EXPECT_EQ(meta->size, 5u);
  EXPECT_GT(meta->mtime_sec, 1'500'000'000);
  EXPECT_LT(meta->mtime_nsec, 1'000'000'000u);

  const auto folder = platform::file_meta(test_support::to_utf8(dir.path()));
  ASSERT_TRUE(folder) << folder.error().text;
  EXPECT_FALSE(folder->is_regular);

  const auto missing = platform::file_meta(dir.file("missing"));
  ASSERT_FALSE(missing);
  expect_os_error_form(missing.error());
}

TEST(FileMeta, FollowsLinks) {
  TempDir dir;
  const std::string target = dir.file("target");
  test_support::write_bytes(target, "1234567");
  std::error_code ec;
  std::filesystem::create_symlink(test_support::from_utf8(target),
                                  test_support::from_utf8(dir.file("link")), ec);
  if (ec) {
    GTEST_SKIP() << "cannot create symbolic links here: " << ec.message();
  }
  std::filesystem::create_symlink(test_support::from_utf8(dir.file("gone")),
                                  test_support::from_utf8(dir.file("dangling")), ec);
  ASSERT_FALSE(ec);

  const auto linked = platform::file_meta(dir.file("link"));
  ASSERT_TRUE(linked) << linked.error().text;
  EXPECT_TRUE(linked->is_regular);
  EXPECT_EQ(linked->size, 7u);

  const auto dangling = platform::file_meta(dir.file("dangling"));
  ASSERT_FALSE(dangling);
  expect_os_error_form(dangling.error());
}

// Reads are ordered by where files lie: one file under two names is one
// place, and two files are two. The metadata tells the file's number where it
// can; file_number tells it everywhere.
TEST(FileMeta, TellsWhereTheFileLies) {
  TempDir dir;
  test_support::write_bytes(dir.file("a"), "a");
  test_support::write_bytes(dir.file("b"), "b");
  std::filesystem::create_hard_link(test_support::from_utf8(dir.file("a")),
                                    test_support::from_utf8(dir.file("a2")));
  const auto a = platform::file_meta(dir.file("a"));
  const auto a2 = platform::file_meta(dir.file("a2"));
  const auto b = platform::file_meta(dir.file("b"));
  ASSERT_TRUE(a && a2 && b);
  EXPECT_EQ(a->device, a2->device);
  EXPECT_EQ(a->device, b->device);
#ifndef _WIN32
  EXPECT_EQ(a->file_number, a2->file_number);
  EXPECT_NE(a->file_number, b->file_number);
  EXPECT_EQ(platform::file_number(dir.file("a")), a->file_number);
#endif
  const std::uint64_t number_a = platform::file_number(dir.file("a"));
  EXPECT_NE(number_a, 0u);
  EXPECT_EQ(platform::file_number(dir.file("a2")), number_a);
  EXPECT_NE(platform::file_number(dir.file("b")), number_a);
  EXPECT_EQ(platform::file_number(dir.file("missing")), 0u);
  // Where the data begins, where the file system tells it: a link's data is
  // its file's; a file without data, or none at all, has no place.
  EXPECT_EQ(platform::data_place(dir.file("a2")), platform::data_place(dir.file("a")));
  test_support::write_bytes(dir.file("empty"), "");
  EXPECT_FALSE(platform::data_place(dir.file("empty")));
  EXPECT_FALSE(platform::data_place(dir.file("missing")));
}

TEST(StorageKind, UnknownWhereTheSystemCannotTell) {
  TempDir dir;
  EXPECT_EQ(platform::storage_kind(dir.file("missing")), platform::StorageKind::Unknown);
#ifdef __linux__
  // A file system in memory has no block device to have a label.
  if (std::filesystem::is_directory("/dev/shm")) {
    EXPECT_EQ(platform::storage_kind("/dev/shm"), platform::StorageKind::Unknown);
  }
#endif
  // An existing file gets an answer, whichever it is.
  test_support::write_bytes(dir.file("f"), "f");
  const platform::StorageKind kind = platform::storage_kind(dir.file("f"));
  EXPECT_LE(static_cast<int>(kind), static_cast<int>(platform::StorageKind::Network));
}

#ifndef _WIN32
TEST(FileMeta, FifoIsNotRegular) {
  TempDir dir;
  const std::string path = dir.file("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto meta = platform::file_meta(path);
  ASSERT_TRUE(meta) << meta.error().text;
  EXPECT_FALSE(meta->is_regular);
}

// Each call on a FIFO that nobody else opens must fail at once instead of
// waiting for a peer that never comes. A call that blocks is left behind on
// its own thread so the test can fail instead of hanging.
TEST(Files, AFifoWithoutPeerIsRefusedWithoutWaiting) {
  TempDir dir;
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto fails_at_once = [](auto call) {
    auto done = std::make_shared<std::promise<bool>>();
    auto failed = done->get_future();
    std::thread([done, call] { done->set_value(!call()); }).detach();
    return failed.wait_for(30s) == std::future_status::ready && failed.get();
  };
  EXPECT_TRUE(fails_at_once([fifo] { return bool(platform::InputFile::open(fifo)); }));
  EXPECT_TRUE(fails_at_once([fifo] { return bool(platform::write_file(fifo, "x")); }));
  // A folder is no regular file either.
  EXPECT_FALSE(platform::InputFile::open(test_support::to_utf8(dir.path())));
}
#endif

TEST(FileMeta, ModificationTimeBefore1970IsNegative) {
  TempDir dir;
  const std::string path = dir.file("old");
  test_support::write_bytes(path, "x");
  // 59.75 seconds before the epoch: whole seconds round down, the fraction
  // stays positive.
  const auto when = std::chrono::sys_time<std::chrono::nanoseconds>(-59'750'000'000ns);
  std::error_code ec;
  std::filesystem::last_write_time(test_support::from_utf8(path),
                                   std::chrono::file_clock::from_sys(when), ec);
  if (ec) {
    GTEST_SKIP() << "cannot set a time before 1970 here: " << ec.message();
  }
  // Some runtimes store whole seconds only (MinGW's truncates toward zero);
  // the Windows layer's own test sets the time through the OS instead.
  if (std::filesystem::last_write_time(test_support::from_utf8(path)) !=
      std::chrono::file_clock::from_sys(when)) {
    GTEST_SKIP() << "this runtime cannot set a sub-second time before 1970";
  }
  const auto meta = platform::file_meta(path);
  ASSERT_TRUE(meta) << meta.error().text;
  EXPECT_EQ(meta->mtime_sec, -60);
  EXPECT_EQ(meta->mtime_nsec, 250'000'000u);
}

// --- child processes -----------------------------------------------------

// Parses the helper's "echo" output: "<length>:<bytes>\n" per argument.
std::vector<std::string> parse_echo(const std::string& out) {
  std::vector<std::string> args;
  std::size_t pos = 0;
  while (pos < out.size()) {
    const std::size_t colon = out.find(':', pos);
    if (colon == std::string::npos) {
      ADD_FAILURE() << "malformed echo output";
      break;
    }
    const std::size_t length = std::stoul(out.substr(pos, colon - pos));
    args.push_back(out.substr(colon + 1, length));
    pos = colon + 1 + length + 1;
  }
  return args;
}

TEST(RunProcess, ArgumentsArriveUnchanged) {
  REQUIRE_HELPER();
  const std::vector<std::string> args = {
      "plain",
      "two words",
      "",
      "tab\there",
      "\"quoted\"",
      "a \"quote\" inside",
      "back\\slash",
      "trailing backslash\\",
      "trailing backslashes\\\\",
      "\\\"",
      "\\\\\"\\\\",
      "ends with quote\"",
      "caf\xC3\xA9 \xE2\x80\x94 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "-dash",
      "--Output=XML",
      "*?<>|&;$(x)`y`%PATH%",
      "'single'",
      "",
  };
  std::vector<std::string> call = {"echo"};
  call.insert(call.end(), args.begin(), args.end());
  const auto result = run_helper(call);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(parse_echo(result.out), args);
  EXPECT_EQ(result.err, "");
}

TEST(RunProcess, DrainsMegabytesOnBothStreams) {
  REQUIRE_HELPER();
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kMib = 8;
  std::string out;
  std::string err;
  for (std::size_t k = 0; k < kMib * 16; ++k) {
    out.append(kChunk, static_cast<char>('a' + k % 26));
    err.append(kChunk, static_cast<char>('A' + k % 26));
  }
  const auto result = run_helper({"flood", std::to_string(kMib)});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.timed_out);
  ASSERT_EQ(result.out.size(), out.size());
  ASSERT_EQ(result.err.size(), err.size());
  EXPECT_TRUE(result.out == out);
  EXPECT_TRUE(result.err == err);
}

TEST(RunProcess, ExitCodesAreData) {
  REQUIRE_HELPER();
  for (const int code : {0, 1, 2, 42, 101, 255}) {
    const auto result = run_helper({"exit", std::to_string(code)});
    EXPECT_EQ(result.exit_code, code);
    EXPECT_FALSE(result.timed_out);
  }
  const auto crashed = run_helper({"crash"});
  EXPECT_NE(crashed.exit_code, 0);
  EXPECT_FALSE(crashed.timed_out);
}

TEST(RunProcess, MissingProgramIsAnError) {
  TempDir dir;
  for (const std::string& program : {dir.file("no-such-program"), dir.file("no/such/dir/prog")}) {
    const auto result = platform::run_process(program, {"x"}, kGenerous);
    ASSERT_FALSE(result) << program;
    expect_os_error_form(result.error());
    const std::string suffix = "(os error " + std::to_string(result.error().code) + ")";
    EXPECT_TRUE(result.error().text.ends_with(suffix));
  }
  const auto missing = platform::run_process(dir.file("no-such-program"), {}, kGenerous);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text.ends_with("(os error 2)")) << missing.error().text;
}

TEST(RunProcess, ProgramIsNeverSearchedOnPath) {
  // A bare name of a program that exists on every PATH must not be found.
  const auto result = platform::run_process("sh", {"-c", "exit 0"}, kGenerous);
  if (result) {
    EXPECT_NE(result->exit_code, 0) << "a program was found on PATH";
  } else {
    expect_os_error_form(result.error());
  }
}

// A helper run whose grandchild keeps our pipes open and rewrites its beat
// file until long after the test's own CTest timeout, ended by the limit.
struct TreeRun {
  std::string out;  // what the helper printed once its grandchild started
  std::string beat_path;
};

// Runs the helper in `mode` (tree, escape) until the time limit ends it. A
// slow start may let the limit pass before the grandchild exists; the limit
// then grows until the helper reports that it started.
std::optional<TreeRun> run_tree_past_its_limit(const TempDir& dir, const std::string& mode) {
  for (const auto limit : {300ms, 2000ms, 10000ms}) {
    const std::string beat_path = dir.file(mode + "-beat-" + std::to_string(limit.count()));
    const auto result = platform::run_process(helper(), {mode, "3600", beat_path}, limit);
    if (!result) {
      ADD_FAILURE() << result.error().text;
      return std::nullopt;
    }
    EXPECT_TRUE(result->timed_out);
    EXPECT_NE(result->exit_code, 0);
    if (result->out.starts_with("started")) {
      return TreeRun{result->out, beat_path};
    }
  }
  ADD_FAILURE() << "the helper never got to start its grandchild";
  return std::nullopt;
}

// Whether something still rewrites the beat file.
bool still_beats(const std::string& beat_path) {
  const std::string last_beat = test_support::read_bytes(beat_path);
  std::this_thread::sleep_for(300ms);
  return test_support::read_bytes(beat_path) != last_beat;
}

TEST(RunProcess, TimeLimitEndsTheWholeTree) {
  REQUIRE_HELPER();
  // The call returns promptly only if the whole tree dies, and the beat
  // stops only if the grandchild is gone.
  TempDir dir;
  const auto run = run_tree_past_its_limit(dir, "tree");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "started\n");
  EXPECT_FALSE(still_beats(run->beat_path)) << "the grandchild still runs";
}

TEST(RunProcess, TimeLimitAlsoBoundsAChildThatClosedItsStreams) {
  REQUIRE_HELPER();
  // Both pipes reach their end at once, yet the child runs on; the limit
  // must end it all the same.
  const auto result = platform::run_process(helper(), {"mute-sleep", "3600"}, 300ms);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(result->timed_out);
  EXPECT_NE(result->exit_code, 0);
}

TEST(RunProcess, OutputCapEndsARunThatPrintsWithoutEnd) {
  REQUIRE_HELPER();
  constexpr std::size_t kCap = 100'000;
  const auto result = platform::run_process(helper(), {"spew"}, kGenerous, kCap);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_TRUE(result->output_capped);
  EXPECT_FALSE(result->timed_out);
  EXPECT_NE(result->exit_code, 0);
  EXPECT_EQ(result->out, std::string(kCap, 'y'));

  // Output of exactly the cap is kept whole and ends nothing.
  const auto exact = platform::run_process(helper(), {"echo", "abc"}, kGenerous, 6);
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_FALSE(exact->output_capped);
  EXPECT_EQ(exact->exit_code, 0);
  EXPECT_EQ(exact->out, "3:abc\n");
}

TEST(RunProcess, WithoutATimeLimitTheExitIsWaitedFor) {
  REQUIRE_HELPER();
  // Both streams close long before the child exits.
  const auto result = platform::run_process(helper(), {"mute-sleep", "1"}, platform::kNoTimeLimit);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_FALSE(result->timed_out);
  EXPECT_EQ(result->exit_code, 0);
}

#ifndef _WIN32
// The children of this process that are still there, zombies included.
std::vector<pid_t> children_of_this_process() {
  std::vector<pid_t> children;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::string stat;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos && stat.size() > close + 4 &&
        stat.substr(close + 4, self.size() + 1) == self + " ") {
      children.push_back(std::stoi(name));
    }
  }
  return children;
}

TEST(RunProcess, AProcessThatLeftTheTreeIsEndedWithIt) {
  REQUIRE_HELPER();
  // The grandchild lives in a session of its own, out of reach of a kill of
  // the child's process group. The call returns promptly only if it cannot
  // hold it up, and the beat stops only if it was ended; nothing of it may
  // stay behind as a zombie either.
  TempDir dir;
  const auto run = run_tree_past_its_limit(dir, "escape");
  ASSERT_TRUE(run);
  const bool beats = still_beats(run->beat_path);
  if (beats) {
    // Still alive, so the pid is still its own: end it rather than leave it.
    ::kill(std::stoi(run->out.substr(std::string_view("started ").size())), SIGKILL);
  }
  EXPECT_FALSE(beats) << "the grandchild that left the process group still runs";
  EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{});
}

// Whether `path` came to exist within half a minute.
bool wait_for_path(const std::string& path) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(test_support::from_utf8(path))) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A tool's time-out ends what that tool left, never what another tool left
// running; what is left when the run ends goes then.
TEST(RunProcess, ATimeOutEndsOnlyWhatItsOwnToolLeft) {
  REQUIRE_HELPER();
  TempDir dir;
  const std::string other_beat = dir.file("other-beat");
  auto other = std::async(std::launch::async, [&] {
    return platform::run_process(helper(), {"orphan", "5", other_beat}, kGenerous);
  });
  ASSERT_TRUE(wait_for_path(other_beat));

  const auto timed_out = run_tree_past_its_limit(dir, "escape");
  ASSERT_TRUE(timed_out);
  EXPECT_FALSE(still_beats(timed_out->beat_path)) << "what the timed-out tool left still runs";
  EXPECT_TRUE(still_beats(other_beat)) << "another tool's leftover was ended";

  const auto ended = other.get();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->out, "started\n");
  EXPECT_TRUE(still_beats(other_beat)) << "ended before the run's end";
  platform::end_leftover_processes();
  EXPECT_FALSE(still_beats(other_beat)) << "left running after the run's end";
  EXPECT_EQ(children_of_this_process(), std::vector<pid_t>{});
}

// Fills every descriptor under a lowered soft limit with ones this process
// opened by itself, not through the layer; gives them and the limit back
// when it goes.
class DescriptorsUsedUp {
 public:
  DescriptorsUsedUp() {
    ::getrlimit(RLIMIT_NOFILE, &m_saved);
    rlimit low = m_saved;
    low.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 128);
    ::setrlimit(RLIMIT_NOFILE, &low);
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      m_fds.push_back(fd);
    }
  }
  DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
  DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;
  ~DescriptorsUsedUp() {
    release(m_fds.size());
    ::setrlimit(RLIMIT_NOFILE, &m_saved);
  }
  bool any() const { return !m_fds.empty(); }
  void release(std::size_t n) {
    for (; n > 0 && !m_fds.empty(); --n) {
      ::close(m_fds.back());
      m_fds.pop_back();
    }
  }

 private:
  rlimit m_saved{};
  std::vector<int> m_fds;
};

// Runs `call` on a thread of its own, so that a call that waits for ever
// can be left behind and the test fail instead of hanging.
std::shared_future<bool> on_own_thread(std::function<bool()> call) {
  auto done = std::make_shared<std::promise<bool>>();
  std::shared_future<bool> result = done->get_future().share();
  std::thread([done, call] { done->set_value(call()); }).detach();
  return result;
}

// Every open through the layer, and a child's start, with how many
// descriptors it takes at once.
struct OpeningCall {
  const char* name;
  std::size_t descriptors;
  std::function<bool()> call;
};

std::vector<OpeningCall> opening_calls(const TempDir& dir) {
  const std::string a = dir.file("a");
  const std::string out = dir.file("out");
  test_support::write_bytes(a, "a");
  return {
      {"InputFile::open", 1, [a] { return bool(platform::InputFile::open(a)); }},
      {"read_file", 1, [a] { return platform::read_file(a) == "a"; }},
      {"write_file", 1, [out] { return bool(platform::write_file(out, "x")); }},
      {"run_process", 6,
       [] {
         const auto r = platform::run_process(helper(), {"echo", "x"}, kGenerous);
         return r && r->out == "1:x\n";
       }},
  };
}

// An open that finds no descriptor free fails at once while nothing of ours
// is open that could be closed; while files of ours are open it waits for
// one of them to close, then succeeds.
TEST(ResourceWait, AnOpenWithoutFreeDescriptorsWaitsOnlyForWhatIsOurs) {
  REQUIRE_HELPER();
  if (test_support::kAddressSanitized) {
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  }
  TempDir dir;
  for (const OpeningCall& c : opening_calls(dir)) {
    SCOPED_TRACE(c.name);
    DescriptorsUsedUp used;
    ASSERT_TRUE(used.any());
    const auto alone = on_own_thread(c.call);
    ASSERT_EQ(alone.wait_for(30s), std::future_status::ready) << "it waits for nothing";
    EXPECT_FALSE(alone.get());

    // Ours take the last free descriptors.
    used.release(c.descriptors);
    std::vector<platform::InputFile> ours;
    for (std::size_t i = 0; i < c.descriptors; ++i) {
      auto file = platform::InputFile::open(dir.file("a"));
      ASSERT_TRUE(file) << file.error().text;
      ours.push_back(std::move(*file));
    }
    const auto done = on_own_thread(c.call);
    EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout) << "it did not wait";
    ours.clear();
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "it still waits";
    EXPECT_TRUE(done.get());
  }
}

// While nothing of ours is open, a descriptor may still be freed in a moment
// by what took it outside the layer (the C runtime does so for an instant):
// an open then pauses and tries again instead of failing at once.
TEST(ResourceWait, AnOpenPausesForDescriptorsTakenOutsideTheLayer) {
  REQUIRE_HELPER();
  if (test_support::kAddressSanitized) {
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  }
  TempDir dir;
  for (const OpeningCall& c : opening_calls(dir)) {
    SCOPED_TRACE(c.name);
    // An open of ours that succeeds: pauses that came to nothing before no
    // longer count.
    ASSERT_TRUE(platform::InputFile::open(dir.file("a")));
    DescriptorsUsedUp used;
    ASSERT_TRUE(used.any());
    const auto done = on_own_thread(c.call);
    std::this_thread::sleep_for(10ms);
    used.release(c.descriptors);
    ASSERT_EQ(done.wait_for(60s), std::future_status::ready) << "it still waits";
    EXPECT_TRUE(done.get()) << "it gave up while a descriptor was being freed";
  }
}

// An attempt that throws is over all the same: an open that then finds no
// descriptor free sees nothing of ours busy and gives up, instead of waiting
// for a close that no one will make.
TEST(ResourceWait, AnAttemptThatThrowsIsNotLeftCounted) {
  if (test_support::kAddressSanitized) {
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  }
  auto throwing = []() -> tl::expected<int, platform::OsError> {
    throw std::runtime_error("the attempt fails abnormally");
  };
  EXPECT_THROW(platform::detail::retry_for_resources(throwing), std::runtime_error);
  TempDir dir;
  test_support::write_bytes(dir.file("a"), "a");
  DescriptorsUsedUp used;
  ASSERT_TRUE(used.any());
  const auto alone =
      on_own_thread([a = dir.file("a")] { return bool(platform::InputFile::open(a)); });
  ASSERT_EQ(alone.wait_for(30s), std::future_status::ready)
      << "it waits for the attempt that threw";
  EXPECT_FALSE(alone.get());
}
#endif

// Several children print megabytes on both streams at once. Each gets its
// whole standard output and the kept start of its standard error, and the
// volume of standard error ends nothing; what the running children's
// captures hold at once stays within one share each plus one large output.
TEST(RunProcess, CapturedOutputIsBoundedAcrossConcurrentRuns) {
  REQUIRE_HELPER();
  constexpr int kRuns = 6;
  constexpr std::size_t kMib = 4;
  constexpr std::size_t kKeep = 1000;
  std::string out;
  for (std::size_t k = 0; k < kMib * 16; ++k) {
    out.append(64 * 1024, static_cast<char>('a' + k % 26));
  }
  platform::detail::captured_output_peak(true);
  std::vector<std::future<bool>> runs;
  for (int t = 0; t < kRuns; ++t) {
    runs.push_back(std::async(std::launch::async, [&out] {
      const auto r = platform::run_process(helper(), {"flood", std::to_string(kMib)}, kGenerous,
                                           std::numeric_limits<std::size_t>::max(), kKeep);
      return r && r->exit_code == 0 && !r->output_capped && !r->timed_out && r->out == out &&
             r->err == std::string(kKeep, 'A');
    }));
  }
  for (auto& r : runs) {
    EXPECT_TRUE(r.get());
  }
  const std::size_t peak = platform::detail::captured_output_peak();
  EXPECT_GE(peak, out.size());
  EXPECT_LE(peak, kRuns * (platform::kSharedOutput + kKeep) + out.size());
}

// Answers that need the allowance for a large output get it in the order
// they asked, so none waits for more than those ahead of it: while one holds
// it, runs that ask one after another end in that order.
TEST(RunProcess, TheLargeOutputAllowanceGoesInTheOrderAsked) {
  REQUIRE_HELPER();
  auto holder = std::async(std::launch::async, [] {
    return platform::run_process(helper(), {"flood-sleep", "1", "2"}, kGenerous,
                                 std::numeric_limits<std::size_t>::max(), 0);
  });
  std::this_thread::sleep_for(500ms);
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::future<void>> waiters;
  for (int i = 0; i < 5; ++i) {
    waiters.push_back(std::async(std::launch::async, [i, &lock, &order] {
      const auto r = platform::run_process(helper(), {"flood", "1"}, kGenerous,
                                           std::numeric_limits<std::size_t>::max(), 0);
      EXPECT_TRUE(r && r->exit_code == 0 && r->out.size() == std::size_t{1} << 20);
      std::lock_guard guard(lock);
      order.push_back(i);
    }));
    // Long enough for the run to be waiting for the allowance.
    std::this_thread::sleep_for(200ms);
  }
  for (auto& w : waiters) {
    w.get();
  }
  ASSERT_TRUE(holder.get());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(RunProcess, ConcurrentCallsDoNotWaitForEachOther) {
  REQUIRE_HELPER();
  TempDir dir;
  const std::string ready = dir.file("ready");
  const std::string gate = dir.file("gate");
  std::atomic<bool> slow_done{false};
  auto slow = std::async(std::launch::async, [&] {
    auto r = platform::run_process(helper(), {"ready-wait", ready, gate}, kGenerous);
    slow_done = true;
    return r;
  });
  // The slow child is running (it made the ready file) and cannot end before
  // the gate exists, which only happens after the fast child came back.
  while (!std::filesystem::exists(test_support::from_utf8(ready)) && !slow_done) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(slow_done.load());
  for (int i = 0; i < 3; ++i) {
    const auto fast = run_helper({"echo", "fast"});
    EXPECT_EQ(fast.out, "4:fast\n");
  }
  EXPECT_FALSE(slow_done.load());
  test_support::write_bytes(gate, "open");
  const auto slow_result = slow.get();
  ASSERT_TRUE(slow_result) << slow_result.error().text;
  EXPECT_EQ(slow_result->exit_code, 0);
  EXPECT_FALSE(slow_result->timed_out);
}

TEST(RunProcess, ChildrenStartedAtOnceDoNotHoldEachOthersPipes) {
  REQUIRE_HELPER();
  // Short runs on several threads while long-lived children start beside
  // them. A pipe end that leaked into a long-lived child would keep a short
  // run from seeing its end of output until the gate opens.
  TempDir dir;
  const std::string gate = dir.file("gate");
  auto short_runs = [](int t) {
    for (int i = 0; i < 8; ++i) {
      const std::string word = std::to_string(t) + "-" + std::to_string(i);
      const auto r = platform::run_process(helper(), {"echo", word}, kGenerous);
      if (!r || r->out != std::to_string(word.size()) + ":" + word + "\n") {
        return false;
      }
    }
    return true;
  };
  std::vector<std::future<bool>> shorts;
  for (int t = 0; t < 4; ++t) {
    shorts.push_back(std::async(std::launch::async, short_runs, t));
  }
  std::vector<std::future<int>> longs;
  for (int t = 0; t < 3; ++t) {
    const std::string ready = dir.file("ready-" + std::to_string(t));
    longs.push_back(std::async(std::launch::async, [ready, gate] {
      const auto r = platform::run_process(helper(), {"ready-wait", ready, gate}, kGenerous);
      return r ? r->exit_code : -1;
    }));
  }
  bool all_returned = true;
  for (auto& f : shorts) {
    // Generous bound: only a run stuck behind the gate ever reaches it.
    all_returned = all_returned && f.wait_for(60s) == std::future_status::ready;
  }
  test_support::write_bytes(gate, "open");
  EXPECT_TRUE(all_returned) << "a short run waited for a long-lived sibling";
  for (auto& f : shorts) {
    EXPECT_TRUE(f.get());
  }
  for (auto& f : longs) {
    EXPECT_EQ(f.get(), 0);
  }
}

// --- a process kept running -----------------------------------------------

bool ends_with_done(std::string_view out) {
  return out.ends_with("done\n");
}

TEST(KeptProcess, AnswersOneRequestAfterAnother) {
  REQUIRE_HELPER();
  auto kept = platform::KeptProcess::start(helper(), {"answer-lines"});
  ASSERT_TRUE(kept) << kept.error().text;
  const platform::Limits limits{kGenerous, 1 << 20, 1 << 10};
  for (const std::string word : {"first", "second", "third"}) {
    const auto answer = kept->ask(word + "\n", ends_with_done, limits);
    EXPECT_EQ(answer.end, platform::Answer::End::Complete);
    EXPECT_EQ(answer.out, word + "\ndone\n");
    EXPECT_TRUE(kept->running());
  }
  // Asked to end, it ends by itself before the object goes.
  kept->end("quit\n");
  EXPECT_FALSE(kept->running());
}

// Each request may come from another thread, and the thread that asked
// before may have ended (Windows cancels the reads a thread started when it
// ends).
TEST(KeptProcess, AnswersWhicheverThreadAsks) {
  REQUIRE_HELPER();
  auto kept = platform::KeptProcess::start(helper(), {"answer-lines"});
  ASSERT_TRUE(kept) << kept.error().text;
  for (const std::string word : {"first", "second", "third"}) {
    platform::Answer answer;
    std::thread([&] { answer = kept->ask(word + "\n", ends_with_done, {kGenerous}); }).join();
    EXPECT_EQ(answer.end, platform::Answer::End::Complete);
    EXPECT_EQ(answer.out, word + "\ndone\n");
  }
}

// An answer that does not come whole leaves the child gone, and so does
// what it writes between answers, which no request could be told from.
TEST(KeptProcess, EveryOtherEndLeavesTheChildGone) {
  REQUIRE_HELPER();
  using End = platform::Answer::End;
  const struct {
    const char* name;
    std::string request;
    std::chrono::milliseconds limit;
    End end;
  } cases[] = {
      {"past the time limit", "hang\n", 300ms, End::TimedOut},
      {"ended before the answer", "quit\n", kGenerous, End::Ended},
      {"past the output cap", "big 5000\n", kGenerous, End::Capped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto kept = platform::KeptProcess::start(helper(), {"answer-lines"});
    ASSERT_TRUE(kept) << kept.error().text;
    const auto answer = kept->ask(c.request, ends_with_done, {c.limit, 4096, 1 << 10});
    EXPECT_EQ(answer.end, c.end);
    EXPECT_FALSE(kept->running());
    EXPECT_EQ(kept->ask("again\n", ends_with_done, {kGenerous}).end, End::Ended);
  }
  auto chatty = platform::KeptProcess::start(helper(), {"answer-lines"});
  ASSERT_TRUE(chatty) << chatty.error().text;
  EXPECT_EQ(chatty->ask("chatter\n", ends_with_done, {kGenerous}).end, End::Complete);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(chatty->ask("next\n", ends_with_done, {kGenerous}).end, End::NotSent);
  EXPECT_FALSE(chatty->running());
}

#ifndef _WIN32
// A kept child that waits for its next request holds descriptors it would
// never give back by itself: an open that finds none free ends it instead
// of waiting for ever, and the child's next request is not sent.
TEST(KeptProcess, AnIdleOneIsEndedToMakeRoom) {
  REQUIRE_HELPER();
  if (test_support::kAddressSanitized) {
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  }
  TempDir dir;
  test_support::write_bytes(dir.file("a"), "a");
  auto kept = platform::KeptProcess::start(helper(), {"answer-lines"});
  ASSERT_TRUE(kept) << kept.error().text;
  ASSERT_EQ(kept->ask("x\n", ends_with_done, {kGenerous}).end, platform::Answer::End::Complete);
  {
    DescriptorsUsedUp used;
    ASSERT_TRUE(used.any());
    const auto opened =
        on_own_thread([a = dir.file("a")] { return bool(platform::InputFile::open(a)); });
    ASSERT_EQ(opened.wait_for(30s), std::future_status::ready) << "it waits for ever";
    EXPECT_TRUE(opened.get());
  }
  EXPECT_FALSE(kept->running());
  EXPECT_EQ(kept->ask("y\n", ends_with_done, {kGenerous}).end, platform::Answer::End::NotSent);
}
#endif

// --- standard streams and arguments --------------------------------------

// A pipe, a file or a device that is not a terminal: how programs are called.
TEST(StandardStreams, StderrIsATerminalOnlyWhenItIsOne) {
  REQUIRE_HELPER();
  const auto piped = run_helper({"stderr-terminal"});
  EXPECT_EQ(piped.out, "no\n");
#ifndef _WIN32
  TempDir dir;
  for (const std::string& setup :
       {std::string("exec 2>/dev/null"), "exec 2>" + dir.file("err.txt")}) {
    SCOPED_TRACE(setup);
    EXPECT_EQ(test_support::run_after_shell_setup(setup, helper(), {"stderr-terminal"}).out,
              "no\n");
  }
  const auto terminal = test_support::run_with_terminal_stderr(helper(), {"stderr-terminal"});
  if (!terminal) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here";
  }
  EXPECT_EQ(terminal->out, "yes\n");
  EXPECT_EQ(terminal->err, "");
#endif
}

#ifndef _WIN32
// Many tools at once need many pipes: the common soft limit of 1,024 open
// files must not be what bounds them while the hard limit allows more.
TEST(ProcessSetup, OpenFileLimitIsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max <= 64) {
    GTEST_SKIP() << "the hard limit leaves nothing to raise";
  }
  rlimit lowered = before;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  platform::init_process();
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  if (before.rlim_max == RLIM_INFINITY) {
    EXPECT_GT(after.rlim_cur, rlim_t{64});
  } else {
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
  }
  ::setrlimit(RLIMIT_NOFILE, &before);
}
#endif

TEST(Arguments, ComeThroughAsTheyAre) {
  char a0[] = "prog";
  char a1[] = "two words";
  char a2[] = "caf\xC3\xA9";
  char* argv[] = {a0, a1, a2, nullptr};
#ifndef _WIN32
  EXPECT_EQ(platform::utf8_arguments(3, argv),
            (std::vector<std::string>{"prog", "two words", "caf\xC3\xA9"}));
#else
  (void)argv;
#endif
}

}  // namespace
