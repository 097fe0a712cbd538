/*
 * Pins down the command-line layer of lumidex, from argument parsing to exit codes. Tables feed
 * the parsing, error and status functions and compare their exact results. The RunBatch tests then
 * run whole batches inside the test process: the fixture writes a paths list into a temporary
 * folder and hands back settings, a test adjusts them, and run_batch is judged by its error and by
 * the documents left on disk. The fixture's bin_dir names a folder that the tests do not create,
 * so records must come out without any tool answering.
 */
#include "lumidex/src/cli.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/version.h"
#include "tests/support/test_support.h"

namespace lumidex {
namespace {

using test_support::read_bytes;
using test_support::TempDir;
using test_support::write_bytes;

TEST(Workers, ArgumentTable) {
  struct Case {
    std::optional<std::string_view> argument;
    std::uint64_t expected;
  };
  // Absent and malformed values both fall back to 8, while a valid 0 is raised to 1. One leading
  // plus is accepted, but blanks are not trimmed. The last two rows sit on either side of the
  // 64-bit limit: 2^64 - 1 is taken as it is, and 2^64 gives 8 instead of wrapping to 0.
  const Case cases[] = {
      {std::nullopt, 8},
      {"0", 1},
      {"1", 1},
      {"4", 4},
      {"+4", 4},
      {"-4", 8},
      {"4x", 8},
      {"4.0", 8},
      {" 4", 8},
      {"4 ", 8},
      {"", 8},
      {"+", 8},
      {"-", 8},
      {"++4", 8},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workers_from_argument(c.argument), c.expected)
        << (c.argument ? *c.argument : "(absent)");
  }
}

TEST(Settings, PositionalArguments) {
  EXPECT_FALSE(settings_from_arguments({}));
  // The first element is the program name, so this list holds two real arguments, one short of the
  // three required.
  EXPECT_FALSE(settings_from_arguments({"lumidex", "p", "o"}));

  // The blanks in " p " must survive, because a file name may contain them; trimming applies to
  // the lines inside the list, not to the path of the list.
  auto s = settings_from_arguments({"x", " p ", "o", "b"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->paths_file, " p ");
  EXPECT_EQ(s->output_json, "o");
  EXPECT_EQ(s->bin_dir, "b");
  EXPECT_EQ(s->workers, 8u);
  EXPECT_FALSE(s->simulation_report_json);

  // The worker text passes through the same rule as above, so "0" becomes 1. Arguments after the
  // report path are ignored, not refused.
  s = settings_from_arguments({"x", "p", "o", "b", "0", "r", "extra", "more"});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->workers, 1u);
  EXPECT_EQ(s->simulation_report_json, "r");
}

TEST(ErrorReport, Format) {
  struct Case {
    RunError error;
    std::string expected;
  };
  // Usage and start errors print without the "Error: " prefix. A single cause is indented by four
  // spaces and has no number, whereas two or more are numbered from 0. Continuation lines align
  // with the cause's text: "more" gets seven spaces, four for the indent and three for "1: ".
  const Case cases[] = {
      {usage_error(),
       "usage: lumidex <paths_file> <output_json> <bin_dir> [workers] [simulation_report_json]\n"},
      {start_error("Resource temporarily unavailable"),
       "Failed building the Runtime: Resource temporarily unavailable\n"},
      {{"boom", {}}, "Error: boom\n"},
      {{"cannot read paths_file C:\\p.txt", {"No such file or directory (os error 2)"}},
       "Error: cannot read paths_file C:\\p.txt\n\nCaused by:\n    No such file or directory (os "
       "error 2)\n"},
      {{"m", {"line one\nline two"}}, "Error: m\n\nCaused by:\n    line one\n    line two\n"},
      {{"m", {"outer", "middle\nmore", "inner"}},
       "Error: m\n\nCaused by:\n    0: outer\n    1: middle\n       more\n    2: inner\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(format_error(c.error), c.expected);
  }
}

// Only --version or --help as the one argument asks for information (no
// entry of either name exists where the tests run).
TEST(InformationText, OnlyTheOneArgumentAsks) {
  const std::string help =
      "lumidex identifies the camera that recorded each media file of a paths list (brand, "
      "model, date, serial) with MediaInfo and ExifTool from bin_dir, and writes the records as "
      "JSON.\nusage: lumidex <paths_file> <output_json> <bin_dir> [workers] "
      "[simulation_report_json]\n"
      "  bin_dir: the folder holding mediainfo.exe (MediaInfo) and probecore.exe (ExifTool),\n"
      "    under these names on every system; a tool that cannot be started there is named on\n"
      "    standard error and its files get unknown records. On Linux, lumidex-make-bin-dir DIR\n"
      "    makes one from the installed tools.\n"
      "  workers: how many files are examined at once (default 8).\n";
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> text;
  };
  // The program's own name plays no part, so a renamed executable still answers. The list must
  // have exactly two elements, and the match is exact: other case, a trailing blank or a single
  // hyphen gives nothing.
  const Case cases[] = {
      {{"lumidex", "--version"}, "lumidex " + std::string(version::kVersion) + "\n"},
      {{"C:\\tools\\other-name.exe", "--help"}, help},
      {{"lumidex"}, std::nullopt},
      {{}, std::nullopt},
      {{"lumidex", "--version", "o", "b"}, std::nullopt},
      {{"lumidex", "--help", "--version"}, std::nullopt},
      {{"lumidex", "--VERSION"}, std::nullopt},
      {{"lumidex", "--version "}, std::nullopt},
      {{"lumidex", "-help"}, std::nullopt},
      {{"lumidex", ""}, std::nullopt},
  };
  for (const Case& c : cases) {
    // Some rows have no element 1, hence the size check before it is read for the failure message.
    EXPECT_EQ(information_text(c.args), c.text) << (c.args.size() > 1 ? c.args[1] : "");
  }
}

// Files done out of the total; the rate over the run so far only once a
// second has passed.
TEST(StatusText, FilesAndRate) {
  struct Case {
    std::uint64_t done;
    std::uint64_t total;
    double seconds;
    std::string_view text;
  };
  // The rate is files done divided by seconds: 3 / 1.5 gives 2.0 and 1000 / 12.5 gives 80.0. At
  // 0.999 seconds it is still left out, at exactly 1 it appears. Large rates lose the decimal:
  // 123456 / 100 is 1234.56 and prints as 1235.
  const Case cases[] = {
      {0, 0, 0, "lumidex: 0/0 files"},
      {0, 8, 0, "lumidex: 0/8 files"},
      {3, 8, 0.999, "lumidex: 3/8 files"},
      {3, 8, 1, "lumidex: 3/8 files, 3.0 files/s"},
      {3, 8, 1.5, "lumidex: 3/8 files, 2.0 files/s"},
      {0, 5000, 7, "lumidex: 0/5000 files, 0.0 files/s"},
      {1000, 123456, 12.5, "lumidex: 1000/123456 files, 80.0 files/s"},
      {123456, 123456, 100, "lumidex: 123456/123456 files, 1235 files/s"},
  };
  for (const Case& c : cases) {
    const progress::Figures figures{
        .name = "identifying", .files_done = c.done, .files_total = c.total, .seconds = c.seconds};
    EXPECT_EQ(status_text(figures), c.text) << c.done << "/" << c.total << " " << c.seconds;
  }
}

// GoogleTest builds a new fixture object for each test, so every test starts with an empty folder
// of its own, which goes away with `dir`.
class RunBatch : public ::testing::Test {
 protected:
  // Writes the list at once, so a test that needs another paths file replaces paths_file
  // afterwards. The worker count and the report path keep the defaults of RunSettings.
  RunSettings settings(const std::string& paths_text) {
    write_bytes(dir.file("paths.txt"), paths_text);
    RunSettings s;
    s.paths_file = dir.file("paths.txt");
    s.output_json = dir.file("out.json");
    s.bin_dir = dir.file("no-tools");
    return s;
  }
  bool exists(const std::string& name) { return std::filesystem::exists(dir.path() / name); }

  TempDir dir;
};

TEST_F(RunBatch, EmptyListWritesEmptyDocuments) {
  // The bytes C2 A0 are a no-break space, which must count as blank just like the space and tab;
  // otherwise the list would hold one entry.
  RunSettings s = settings("\r\n \t\n\xC2\xA0\n");
  s.simulation_report_json = dir.file("report.json");
  ASSERT_TRUE(run_batch(s));
  EXPECT_EQ(read_bytes(s.output_json), "[]");
  EXPECT_EQ(read_bytes(*s.simulation_report_json), "[]");
}

TEST_F(RunBatch, EveryListedPathGetsARecordInListOrder) {
  // The byte-order mark is not stripped, so the first path differs from the later "b". Blanks
  // around "a" go, the empty line is skipped, and a lone carriage return does not end a line:
  // "c\rd" stays one path.
  RunSettings s = settings(
      "\xEF\xBB\xBF"
      "b\r\n  a  \n\nb\nc\rd");
  s.workers = 3;
  ASSERT_TRUE(run_batch(s));
  const std::string out = read_bytes(s.output_json);
  std::vector<std::string> paths;
  const std::string key = "\"path\": \"";
  // Reads the raw JSON text up to the next quote, without decoding escapes. That is enough because
  // no path here contains a quote, and it is why the carriage return is expected as a backslash
  // and an r.
  for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    const auto start = at + key.size();
    paths.push_back(out.substr(start, out.find('"', start) - start));
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"\xEF\xBB\xBF"
                                             "b",
                                             "a", "b", "c\\rd"}));
  EXPECT_EQ(out.find("\"source\": \"mediainfo\""), std::string::npos);
  EXPECT_FALSE(exists("report.json"));
}

TEST_F(RunBatch, HugeWorkerLimitIsFine) {
  RunSettings s = settings("a\nb\n");
  // The limit is far above the two files listed, so a run that created a thread for each allowed
  // worker could not finish.
  s.workers = 18446744073709551615u;
  ASSERT_TRUE(run_batch(s));
  EXPECT_EQ(read_bytes(s.output_json).find("\"path\": \"b\""),
            read_bytes(s.output_json).rfind("\"path\": \""));
}

TEST_F(RunBatch, UnreadablePathsFile) {
  RunSettings s = settings("");
  s.paths_file = dir.file("missing.txt");
  auto result = run_batch(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cannot read paths_file " + s.paths_file);
  ASSERT_EQ(result.error().causes.size(), 1u);
  // The error number depends on the platform, so just the form of the cause is checked.
  EXPECT_NE(result.error().causes[0].find("(os error "), std::string::npos);
  EXPECT_FALSE(exists("out.json"));

  // A folder exists but cannot be read as a list. Some systems fail at opening it and others at
  // reading, so the cause is left unchecked.
  s.paths_file = dir.path().string();
  result = run_batch(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cannot read paths_file " + s.paths_file);
}

TEST_F(RunBatch, InvalidUtf8PathsFile) {
  // The explicit length of 4 keeps the NUL byte, at which a plain literal would end. FF can't
  // occur in UTF-8, so the list must be refused as a whole, not repaired.
  RunSettings s =
      settings(std::string("\xFF\xFE"
                           "a\0",
                           4));
  const auto result = run_batch(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cannot read paths_file " + s.paths_file);
  EXPECT_EQ(result.error().causes, std::vector<std::string>{"stream did not contain valid UTF-8"});
  EXPECT_FALSE(exists("out.json"));
}

TEST_F(RunBatch, UnwritableOutputSkipsTheReport) {
  RunSettings s = settings("a\n");
  s.output_json = dir.file("no-such-folder/out.json");
  // This path could be written, so its absence afterwards shows that the run stopped once the
  // output had failed.
  s.simulation_report_json = dir.file("report.json");
  const auto result = run_batch(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cannot write output " + s.output_json);
  ASSERT_EQ(result.error().causes.size(), 1u);
  EXPECT_FALSE(exists("report.json"));
}

TEST_F(RunBatch, UnwritableReportKeepsTheOutput) {
  RunSettings s = settings("a\n");
  s.simulation_report_json = dir.file("no-such-folder/report.json");
  const auto result = run_batch(s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cannot write simulation report " + *s.simulation_report_json);
  // The output is written before the report, and a failing report must not take it away again.
  EXPECT_EQ(read_bytes(s.output_json).substr(0, 1), "[");
}

TEST_F(RunBatch, SameFileForBothDocumentsEndsWithTheReport) {
  RunSettings s = settings("a\n");
  // With one path for both documents, the later write wins; "found_make" serves as the mark of the
  // report.
  s.simulation_report_json = s.output_json;
  ASSERT_TRUE(run_batch(s));
  EXPECT_NE(read_bytes(s.output_json).find("found_make"), std::string::npos);
}

// Exit code 2 stands for wrong usage, 1 for a run that failed and 0 for success. The first call
// lacks bin_dir and must end before writing anything.
TEST(Run, ExitCodes) {
  TempDir dir;
  EXPECT_EQ(run({"lumidex", "p", dir.file("out.json")}), 2);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "out.json"));
  EXPECT_EQ(run({"lumidex", dir.file("missing.txt"), dir.file("out.json"), "bin"}), 1);
  write_bytes(dir.file("paths.txt"), "");
  EXPECT_EQ(run({"lumidex", dir.file("paths.txt"), dir.file("out.json"), "bin"}), 0);
  EXPECT_EQ(read_bytes(dir.file("out.json")), "[]");
}

}  // namespace
}  // namespace lumidex
