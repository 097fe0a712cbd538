// Runs the built twinsift under a low limit of open files (POSIX): a file
// that cannot be opened for want of descriptors for a moment must still be
// read, not left out of its group in silence.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

#include <fcntl.h>

namespace {

using test_support::TempDir;

TEST(TwinsiftLimits, AllIdenticalFilesAreGroupedUnderALowOpenFileLimit) {
  const auto& programs = test_support::program_args();
  ASSERT_FALSE(programs.empty()) << "usage: twinsift_limits_test <path of twinsift>";
  if (test_support::kSanitized) {
    GTEST_SKIP() << "a sanitizer's runtime needs descriptors of its own";
  }
  // One or two descriptors beyond the standard streams: the folder handles
  // the scan's threads keep contend for them, and so do the reading threads'
  // files, in the one table or (Linux) in each thread's own copy of it. So
  // that the program inherits nothing more, whatever started this test.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    if (fd > 2) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  constexpr int kFiles = 200;
  TempDir dir;
  const std::string content = test_support::pseudo_random_bytes(std::size_t{1} << 20);
  std::vector<std::string> paths;
  std::string expected_paths;
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(dir.file(std::to_string(1000 + i)));
    test_support::write_bytes(paths.back(), content);
    expected_paths.append(i == 0 ? "\"" : ",\"").append(paths.back()).append("\"");
  }
  const std::string list = dir.file("paths.txt");
  test_support::write_bytes(list, test_support::lines(paths));
  // A file lost to a race between a close and a waiting open shows in a few
  // runs out of a hundred: each limit runs several times.
  constexpr int kRounds = 8;
  for (int round = 0; round < 2 * kRounds; ++round) {
    const char* limit = round % 2 == 0 ? "4" : "5";
    SCOPED_TRACE(std::string("ulimit -n ") + limit + ", round " + std::to_string(round / 2 + 1));
    const auto run =
        test_support::run_after_shell_setup(std::string("ulimit -n ") + limit, programs[0], {list});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    const std::string expected = "{\"groups\":[{\"hash\":\"" + test_support::xxh3_128_hex(content) +
                                 "\",\"paths\":[" + expected_paths + "]}]}\n";
    // The document is long; a count of its paths says what went wrong.
    const std::string folder = test_support::to_utf8(dir.path());
    std::size_t grouped = 0;
    for (std::size_t at = run.out.find(folder); at != std::string::npos;
         at = run.out.find(folder, at + 1)) {
      ++grouped;
    }
    EXPECT_TRUE(run.out == expected) << grouped << " of " << kFiles << " paths grouped";
  }
}

}  // namespace
