// Both programs on Windows with file names outside every ANSI code page:
// twinsift must open, hash and print them, and lumidex must hand them to its
// tools unchanged. Arguments: the twinsift program, the lumidex program and
// the tool stub.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_text.h"
#include "common/platform.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using test_support::TempDir;

// The index is checked on use, so a missing argument throws in the test that needs it: 0 and 1 are
// the programs under test, 2 is the stub.
const std::string& program(std::size_t i) {
  const auto& args = test_support::program_args();
  if (args.size() <= i) {
    throw std::runtime_error("usage: unicode_paths_test <twinsift> <lumidex> <tool_stub>");
  }
  return args[i];
}

// Latin, CJK and an emoji (a surrogate pair in UTF-16).
const std::vector<std::string> kNames = {
    "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.bin",
    "\xf0\x9f\x98\x80 \xd0\xb6.bin",
};

TEST(UnicodePaths, TwinsiftHashesAndPrintsThem) {
  TempDir dir;
  std::vector<std::string> paths;
  for (const std::string& name : kNames) {
    paths.push_back(dir.file(name));
    test_support::write_bytes(paths.back(), "same content");
  }
  // The expected output lists the group's paths in byte order. std::string compares bytes as
  // unsigned, so the name starting with "c" (0x63) comes before the emoji name (0xF0).
  std::sort(paths.begin(), paths.end());
  const std::string list = dir.file("list \xc3\xbc.txt");
  // CRLF line ends: a carriage return left on a path would make it differ from the paths expected
  // below.
  test_support::write_bytes(list, paths[0] + "\r\n" + paths[1] + "\r\n");
  const std::string cache =
      dir.file("\xe3\x82\xad\xe3\x83\xa3\xe3\x83\x83\xe3\x82\xb7\xe3\x83\xa5.json");

  const auto run = platform::run_process(program(0), {list, cache}, 120s);
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(run->exit_code, 0);
  // Both files hold the same 12 bytes, so exactly one group is expected, with the digest computed
  // here rather than taken from the program.
  std::string expected =
      "{\"groups\":[{\"hash\":\"" + test_support::xxh3_128_hex("same content") + "\",\"paths\":[";
  json_text::append_string(expected, paths[0]);
  expected += ",";
  json_text::append_string(expected, paths[1]);
  expected += "]}]}\n";
  EXPECT_EQ(run->out, expected);
  // The cache is searched for each path in its quoted and escaped JSON form, since a raw Windows
  // path with backslashes would not appear in the document. Only the presence of the keys is
  // checked, not their sizes or times.
  const std::string cached = test_support::read_bytes(cache);
  for (const std::string& path : paths) {
    std::string key;
    json_text::append_string(key, path);
    EXPECT_NE(cached.find(key), std::string::npos) << cached;
  }
}

TEST(UnicodePaths, LumidexIdentifiesThem) {
  // The stub stands in for MediaInfo in a folder whose name needs Unicode
  // too; it answers only when it receives the path exactly as listed.
  TempDir dir;
  const std::string bin_dir = dir.file("\xf0\x9f\x98\x80 bin");
  ASSERT_TRUE(platform::create_directories(bin_dir));
  const std::string mediainfo = platform::join_path(bin_dir, "mediainfo.exe");
  // Both paths go through from_utf8 because std::filesystem::path reads a narrow string in the
  // ANSI code page on Windows, which cannot hold these names.
  std::filesystem::copy_file(test_support::from_utf8(program(2)),
                             test_support::from_utf8(mediainfo));
  nlohmann::json table;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    paths.push_back(dir.file(kNames[i]));
    test_support::write_bytes(paths.back(), "media");
    // The serial differs per file (SERIAL0X, SERIAL1X), so an answer given for the wrong path
    // shows up as a wrong instance_id.
    const std::string serial = "SERIAL" + std::to_string(i) + "X";
    table["paths"][paths.back()]["out"] = "<MediaInfo><CameraAttributes_FirstFrame>MPC-3610 " +
                                          serial + "</CameraAttributes_FirstFrame></MediaInfo>";
  }
  // The answers lie beside the copied stub, under its full name plus ".table", so they must be
  // written before lumidex runs.
  test_support::write_bytes(mediainfo + ".table", table.dump());

  const std::string out = dir.file("\xe5\x87\xba\xe5\x8a\x9b.json");
  const std::string list = dir.file("\xd1\x81\xd0\xbf\xd0\xb8\xd1\x81\xd0\xbe\xd0\xba.txt");
  test_support::write_bytes(list, paths[0] + "\n" + paths[1] + "\n");
  const auto run = platform::run_process(program(1), {list, out, bin_dir}, 120s);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->err, "");
  EXPECT_EQ(run->exit_code, 0);
  // The whole document is compared as text, so indentation, member order and separators count too.
  // Records are expected in the order of the list.
  std::string expected = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    expected += i == 0 ? "\n" : ",\n";
    expected += "  {\n    \"path\": ";
    json_text::append_string(expected, paths[i]);
    expected +=
        ",\n    \"brand\": \"Sony\",\n    \"model\": \"VENICE 1\",\n"
        "    \"date_ymd\": \"NO_DATE\",\n    \"source\": \"mediainfo\",\n"
        "    \"status\": \"Certified\",\n    \"instance_id\": \"SERIAL" +
        std::to_string(i) + "X\"\n  }";
  }
  // No line feed follows the closing bracket, unlike the output expected from twinsift.
  expected += "\n]";
  EXPECT_EQ(test_support::read_bytes(out), expected);
}

}  // namespace
