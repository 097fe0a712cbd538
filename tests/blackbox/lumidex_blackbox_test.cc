// Runs the built lumidex program against the stub tool (tests/stub) and checks
// what a caller sees: exit code, standard streams, the documents byte for
// byte, and from the stub's log the exact tool command lines, which tools ran
// and how many ran at once.
//
// Arguments: <lumidex executable> <tool_stub executable>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <future>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/platform.h"
#include "common/version.h"
#include "tests/blackbox/expected_documents.h"
#include "tests/stub/stub_protocol.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::from_utf8;
using test_support::to_utf8;
using namespace expected_documents;

constexpr std::string_view kUsage =
    "usage: lumidex <paths_file> <output_json> <bin_dir> [workers] [simulation_report_json]\n";
constexpr std::string_view kMediaInfo = "mediainfo.exe";
constexpr std::string_view kExifTool = "probecore.exe";
#ifdef _WIN32
constexpr std::string_view kDotPrefix = ".\\";
#else
constexpr std::string_view kDotPrefix = "./";
#endif

const std::string& program(std::size_t i) {
  const auto& args = test_support::program_args();
  if (args.size() < 2) {
    ADD_FAILURE() << "usage: lumidex_blackbox_test <lumidex> <tool_stub>";
    static const std::string none;
    return none;
  }
  return args[i];
}
const std::string& lumidex_exe() {
  return program(0);
}
const std::string& stub_exe() {
  return program(1);
}

std::vector<std::string> mediainfo_args(const std::string& path) {
  return {"--Output=XML", path};
}

std::vector<std::string> exiftool_args(const std::string& path) {
  return {"-j",
          "-Make",
          "-Model",
          "-MediaCreateDate",
          "-CreateDate",
          "-DateTimeOriginal",
          "-SerialNumber",
          path};
}

// ---- Stub answers -------------------------------------------------------

// A MediaInfo XML report carrying the elements the detector reads.
// With `ref`, its media element names the file as the tool does, with the
// XML entities its attributes need (&, ", <, >, ').
json sony_report(std::string_view attributes, std::string_view recorded_date,
                 std::optional<std::string_view> ref = std::nullopt) {
  std::string media = "<media>";
  if (ref) {
    media = "<media ref=\"";
    for (const char c : *ref) {
      const std::map<char, std::string> entities = {
          {'&', "&amp;"}, {'"', "&quot;"}, {'<', "&lt;"}, {'>', "&gt;"}, {'\'', "&apos;"}};
      media += entities.contains(c) ? entities.at(c) : std::string(1, c);
    }
    media += "\">";
  }
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<MediaInfo>\n" + media +
                    "\n<track type=\"General\">\n";
  if (!recorded_date.empty()) {
    xml += "<Recorded_Date>" + std::string(recorded_date) + "</Recorded_Date>\n";
  }
  xml += "</track>\n<track type=\"Other\">\n<CameraAttributes_FirstFrame>" +
         std::string(attributes) + "</CameraAttributes_FirstFrame>\n</track>\n</media>\n" +
         "</MediaInfo>\n";
  return {{"out", xml}};
}

// An ExifTool answer: one JSON array holding `object`.
json exif_answer(const json& object) {
  return {{"out", json::array({object}).dump(2) + "\n"}};
}

json repeated(std::string_view text, std::size_t times) {
  return json::array({{{"text", text}, {"times", times}}});
}

// ---- The workspace: a temporary bin_dir with the stub under both names ----

struct RunResult {
  int code = -1;
  std::string out;
  std::string err;
};

struct Event {
  bool start = false;
  std::size_t call = 0;  // the call's start event number
  std::string tool;
  std::vector<std::string> args;
  int pid = 0;  // of the process that answered the call
};

std::vector<std::string> unquote_args(std::string_view s) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    ++i;  // opening quote
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\' && i + 1 < s.size()) {
        if (s[i + 1] == 'x' && i + 3 < s.size()) {
          arg += static_cast<char>(std::stoi(std::string(s.substr(i + 2, 2)), nullptr, 16));
          i += 4;
        } else {
          arg += s[i + 1];
          i += 2;
        }
      } else {
        arg += s[i++];
      }
    }
    ++i;  // closing quote
    args.push_back(arg);
  }
  return args;
}

class Workspace {
 public:
  Workspace() {
    fs::create_directory(m_tmp.path() / "bin");
    install(kMediaInfo);
    install(kExifTool);
    // Unlisted files: MediaInfo answers with nothing useful, ExifTool fails,
    // so the chain ends in the pattern record.
    m_tables[std::string(kMediaInfo)] = {{"default", {{"exit", 0}}}, {"paths", json::object()}};
    m_tables[std::string(kExifTool)] = {{"default", {{"exit", 1}}}, {"paths", json::object()}};
  }

  // A native path below the temporary folder.
  std::string file(std::initializer_list<std::string_view> parts) const {
    fs::path p = m_tmp.path();
    for (const auto part : parts) {
      p /= from_utf8(part);
    }
    return to_utf8(p);
  }
  std::string bin() const { return file({"bin"}); }
  std::string paths_file() const { return file({"paths.txt"}); }
  std::string out() const { return file({"out.json"}); }
  std::string report_file() const { return file({"report.json"}); }

  void install(std::string_view tool) {
    fs::copy_file(from_utf8(stub_exe()), m_tmp.path() / "bin" / tool,
                  fs::copy_options::overwrite_existing);
  }
  void uninstall(std::string_view tool) { fs::remove(m_tmp.path() / "bin" / tool); }

  // The answer `tool` gives when its last argument is `arg`.
  void answer(std::string_view tool, const std::string& arg, const json& a) {
    m_tables[std::string(tool)]["paths"][arg] = a;
  }
  // The whole table of `tool`, for its top-level settings.
  json& table(std::string_view tool) { return m_tables[std::string(tool)]; }

  void write_paths(std::string_view bytes) const { test_support::write_bytes(paths_file(), bytes); }
  void write_paths(const std::vector<std::string>& paths) const {
    std::string text;
    for (const auto& p : paths) {
      text += p + "\n";
    }
    write_paths(text);
  }

  RunResult run(const std::vector<std::string>& args) {
    for (const auto& [tool, table] : m_tables) {
      test_support::write_bytes(file({"bin", tool + std::string(stub_protocol::kTableSuffix)}),
                                table.dump(2));
    }
    // output_json and simulation_report_json; when both name one file, the
    // report is written last.
    test_support::DocumentFiles documents;
    if (args.size() >= 5) {
      documents.add("lumidex-report", args[4]);
    }
    if (args.size() >= 2 && (args.size() < 5 || args[1] != args[4])) {
      documents.add("lumidex-output", args[1]);
    }
    RunResult r;
    auto result = platform::run_process(lumidex_exe(), args, std::chrono::minutes(10));
    documents.keep_written();
    if (!result) {
      ADD_FAILURE() << "cannot run " << lumidex_exe() << ": " << result.error().text;
      return r;
    }
    r.code = result->exit_code;
    r.out = std::move(result->out);
    r.err = std::move(result->err);
    return r;
  }

  // paths_file, out, bin [, workers]
  RunResult run_standard(std::optional<std::string> workers = std::nullopt) {
    std::vector<std::string> args = {paths_file(), out(), bin()};
    if (workers) {
      args.push_back(*workers);
    }
    return run(args);
  }

  std::vector<Event> events() const {
    std::vector<Event> events;
    const fs::path dir = m_tmp.path() / "bin" / stub_protocol::kLogFolder / stub_protocol::kEvents;
    for (std::size_t n = 0;; ++n) {
      const fs::path line = dir / stub_protocol::event_name(n) / stub_protocol::kEventFile;
      if (!fs::exists(line)) {
        break;
      }
      const std::string text = test_support::read_bytes(to_utf8(line));
      Event e;
      if (text.starts_with("end ")) {
        e.call = std::stoul(text.substr(4));
      } else {
        e.start = true;
        e.call = n;
        e.pid = std::stoi(test_support::read_bytes(
            to_utf8(dir / stub_protocol::event_name(n) / stub_protocol::kPidFile)));
        const std::string_view rest = std::string_view(text).substr(6);  // "start "
        const std::size_t space = std::min(rest.find(' '), rest.size());
        e.tool = std::string(rest.substr(0, space));
        e.args = unquote_args(rest.substr(space));
      }
      events.push_back(std::move(e));
    }
    return events;
  }

  // The start events in start order.
  std::vector<Event> calls() const {
    std::vector<Event> calls;
    for (auto& e : events()) {
      if (e.start) {
        calls.push_back(e);
      }
    }
    return calls;
  }

  // Tool name and arguments of every call whose last argument is `arg`, in
  // start order.
  std::vector<std::vector<std::string>> calls_for(const std::string& arg) const {
    std::vector<std::vector<std::string>> found;
    for (const auto& c : calls()) {
      if (!c.args.empty() && c.args.back() == arg) {
        std::vector<std::string> line = {c.tool};
        line.insert(line.end(), c.args.begin(), c.args.end());
        found.push_back(line);
      }
    }
    return found;
  }

  // The largest number of tool runs between their start and end events at
  // once. The events lie inside each process's lifetime, so this never
  // exceeds the real number of processes alive at once.
  std::size_t max_running() const {
    std::size_t now = 0;
    std::size_t most = 0;
    for (const auto& e : events()) {
      if (e.start) {
        most = std::max(most, ++now);
      } else {
        --now;
      }
    }
    return most;
  }

  // Every started call also ended, and no two runs for the same file
  // overlapped (MediaInfo ended before that file's ExifTool started).
  void expect_one_tool_per_file_at_a_time() const {
    const auto all = events();
    std::map<std::size_t, std::size_t> end_of;  // call -> end event index
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!all[i].start) {
        end_of[all[i].call] = i;
      }
    }
    std::map<std::string, std::size_t> open_until;  // file -> end of its last call
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (!all[i].start) {
        continue;
      }
      ASSERT_TRUE(end_of.contains(i)) << "call " << i << " never ended";
      const std::string& file = all[i].args.back();
      if (open_until.contains(file)) {
        EXPECT_GT(i, open_until[file]) << "two tools ran at once for " << file;
      }
      open_until[file] = end_of[i];
    }
  }

 private:
  test_support::TempDir m_tmp;
  std::map<std::string, json> m_tables;
};

using Calls = std::vector<std::vector<std::string>>;

std::vector<std::string> tool_line(std::string_view tool, std::vector<std::string> args) {
  args.insert(args.begin(), std::string(tool));
  return args;
}

void expect_silent_success(const RunResult& r) {
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

bool exists(const std::string& path) {
  return fs::exists(from_utf8(path));
}

// The line that names a tool that could not be started, for a missing one.
void expect_cannot_start(std::string_view line, const std::string& tool) {
  EXPECT_TRUE(line.starts_with("lumidex: cannot start \"" + tool + "\": ")) << line;
  EXPECT_TRUE(line.ends_with(" (os error 2); those files get the unknown record\n")) << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

void expect_error_report(const RunResult& r, const std::string& prefix, std::string_view suffix) {
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
  EXPECT_TRUE(r.err.ends_with(suffix)) << r.err;
  EXPECT_GT(r.err.size(), prefix.size() + suffix.size()) << r.err;
}

// ---- Command line -------------------------------------------------------

TEST(LumidexCommandLine, FewerThanThreeArgumentsPrintUsageAndWriteNothing) {
  Workspace ws;
  ws.write_paths(std::vector<std::string>{"a.mov"});
  const std::vector<std::vector<std::string>> cases = {
      {}, {ws.paths_file()}, {ws.paths_file(), ws.out()}};
  for (const auto& args : cases) {
    SCOPED_TRACE(args.size());
    const RunResult r = ws.run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(exists(ws.out()));
  }
  EXPECT_TRUE(ws.events().empty());
}

// --version or --help alone answers on standard output, unless the current
// folder holds an entry of that name: then it is an argument as before,
// which alone is too few. Among other arguments either is just a path.
TEST(LumidexCommandLine, VersionAndHelpAloneUnlessAnEntryHasTheName) {
  const std::string version = "lumidex " + std::string(version::kVersion) + "\n";
  const std::string help =
      "lumidex identifies the camera that recorded each media file of a paths list (brand, "
      "model, date, serial) with MediaInfo and ExifTool from bin_dir, and writes the records as "
      "JSON.\n" +
      std::string(kUsage) +
      "  bin_dir: the folder holding mediainfo.exe (MediaInfo) and probecore.exe (ExifTool),\n"
      "    under these names on every system; a tool that cannot be started there is named on\n"
      "    standard error and its files get unknown records. On Linux, lumidex-make-bin-dir DIR\n"
      "    makes one from the installed tools.\n"
      "  workers: how many files are examined at once (default 8).\n";
  enum class Entry { none, file, folder };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Entry entry;
    int code;
    std::string out;
    std::string err;
  };
  const std::string usage(kUsage);
  const std::vector<Case> cases = {
      {"version", {"--version"}, Entry::none, 0, version, ""},
      {"help", {"--help"}, Entry::none, 0, help, ""},
      {"a file named --version", {"--version"}, Entry::file, 2, "", usage},
      {"a file named --help", {"--help"}, Entry::file, 2, "", usage},
      {"a folder named --version", {"--version"}, Entry::folder, 2, "", usage},
      {"another spelling", {"--Version"}, Entry::none, 2, "", usage},
      {"short form", {"-h"}, Entry::none, 2, "", usage},
      {"with a second argument", {"--version", "--help"}, Entry::none, 2, "", usage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    const std::string entry = ws.file({c.args.front()});
    if (c.entry == Entry::file) {
      test_support::write_bytes(entry, "a.mov\n");
    } else if (c.entry == Entry::folder) {
      fs::create_directory(from_utf8(entry));
    }
    test_support::CurrentFolder here(from_utf8(ws.file({})));
    const RunResult r = ws.run(c.args);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(ws.events().empty());
  }
}

#ifndef _WIN32
// The version that cannot reach standard output is a failure, not a
// silent success.
TEST(LumidexCommandLine, VersionToAFullDeviceFails) {
  const auto r =
      test_support::run_after_shell_setup("exec >/dev/full", lumidex_exe(), {"--version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.err.starts_with("Error: cannot write standard output\n\nCaused by:\n    "))
      << r.err;
  EXPECT_TRUE(r.err.ends_with(" (os error 28)\n")) << r.err;
}
#endif

// A paths file named --version is read like any other; without it, the
// name is a paths file that cannot be read.
TEST(LumidexCommandLine, APathsFileNamedVersionIsUsedAsAnyOther) {
  Workspace ws;
  test_support::CurrentFolder here(from_utf8(ws.file({})));
  RunResult r = ws.run({"--version", ws.out(), ws.bin()});
  expect_error_report(r, "Error: cannot read paths_file --version\n\nCaused by:\n    ", ")\n");

  test_support::write_bytes(ws.file({"--version"}), "a.mov\n");
  expect_silent_success(ws.run({"--version", ws.out(), ws.bin()}));
  EXPECT_EQ(test_support::read_bytes(ws.out()), document({pattern("a.mov")}));
}

// Three files, one per detector, with a path and texts that need escaping.
TEST(LumidexDocuments, RecordsOfEveryDetectorAndTheReportByteForByte) {
  Workspace ws;
  const std::string clip = "C:\\media\\clip \"A\" caf\xC3\xA9\x1b.mxf";
  const std::string shot = "D:\\shots\\IMG_0001.JPG";
  const std::string other = "/data/unknown.bin";
  ws.write_paths(std::vector<std::string>{clip, shot, other});
  ws.answer(kMediaInfo, clip, sony_report("MPC-3610 ab12cd34 Version3.0", "2024-05-17 10:22:33"));
  ws.answer(kExifTool, shot,
            exif_answer({{"SourceFile", shot},
                         {"Make", " Canon "},
                         {"Model", "EOS\tR5\x1b\xC3\xBC"},
                         {"CreateDate", "2023:01:02 03:04:05"},
                         {"SerialNumber", "ab12"}}));

  const std::string expected_document = R"json([
  {
    "path": "C:\\media\\clip \"A\" café\u001b.mxf",
    "brand": "Sony",
    "model": "VENICE 1",
    "date_ymd": "2024-05-17",
    "source": "mediainfo",
    "status": "Certified",
    "instance_id": "AB12CD34"
  },
  {
    "path": "D:\\shots\\IMG_0001.JPG",
    "brand": "Canon",
    "model": "EOS\tR5\u001bü",
    "date_ymd": "2023-01-02",
    "source": "exiftool",
    "status": "Fallback",
    "instance_id": "ab12"
  },
  {
    "path": "/data/unknown.bin",
    "brand": "Unknown",
    "model": "Unknown",
    "date_ymd": "NO_DATE",
    "source": "pattern",
    "status": "Pattern",
    "instance_id": ""
  }
])json";
  const std::string expected_report = R"json([
  {
    "path": "C:\\media\\clip \"A\" café\u001b.mxf",
    "status": "Certified",
    "found_make": "Sony",
    "found_model": "VENICE 1",
    "found_date": "2024-05-17",
    "source": "mediainfo"
  },
  {
    "path": "D:\\shots\\IMG_0001.JPG",
    "status": "Fallback",
    "found_make": "Canon",
    "found_model": "EOS\tR5\u001bü",
    "found_date": "2023-01-02",
    "source": "exiftool"
  },
  {
    "path": "/data/unknown.bin",
    "status": "Pattern",
    "found_make": "Unknown",
    "found_model": "Unknown",
    "found_date": "NO_DATE",
    "source": "pattern"
  }
])json";

  // Three arguments: the document only.
  expect_silent_success(ws.run_standard());
  EXPECT_EQ(test_support::read_bytes(ws.out()), expected_document);
  EXPECT_FALSE(exists(ws.report_file()));

  // Each path reached the tools unchanged, MediaInfo first.
  EXPECT_EQ(ws.calls_for(clip), (Calls{tool_line(kMediaInfo, mediainfo_args(clip))}));
  EXPECT_EQ(ws.calls_for(shot), (Calls{tool_line(kMediaInfo, mediainfo_args(shot)),
                                       tool_line(kExifTool, exiftool_args(shot))}));
  EXPECT_EQ(ws.calls_for(other), (Calls{tool_line(kMediaInfo, mediainfo_args(other)),
                                        tool_line(kExifTool, exiftool_args(other))}));
  ws.expect_one_tool_per_file_at_a_time();

  // Five arguments add the report; a sixth and seventh change nothing.
  const std::string extra = ws.file({"extra.json"});
  for (const bool with_extra : {false, true}) {
    SCOPED_TRACE(with_extra ? "7 arguments" : "5 arguments");
    fs::remove(from_utf8(ws.out()));
    fs::remove(from_utf8(ws.report_file()));
    std::vector<std::string> args = {ws.paths_file(), ws.out(), ws.bin(), "2", ws.report_file()};
    if (with_extra) {
      args.push_back(extra);
      args.push_back(extra);
    }
    expect_silent_success(ws.run(args));
    EXPECT_EQ(test_support::read_bytes(ws.out()), expected_document);
    EXPECT_EQ(test_support::read_bytes(ws.report_file()), expected_report);
    EXPECT_FALSE(exists(extra));
  }
}

// Every character JSON needs escaped, and some it must not, written out by
// hand rather than by an escaper that could share the program's fault.
TEST(LumidexDocuments, EscapingStatedByteForByte) {
  Workspace ws;
  std::string model = "<";
  for (int c = 1; c < 0x20; ++c) {
    model += static_cast<char>(c);
  }
  model += "\"\\/\x7f\xE2\x80\xA8>";
  ws.write_paths(std::vector<std::string>{"x.jpg"});
  ws.answer(kExifTool, "x.jpg", exif_answer({{"Make", "M"}, {"Model", model}}));
  expect_silent_success(ws.run_standard());
  EXPECT_EQ(test_support::read_bytes(ws.out()),
            "[\n  {\n    \"path\": \"x.jpg\",\n    \"brand\": \"M\",\n    \"model\": \"<"
            "\\u0001\\u0002\\u0003\\u0004\\u0005\\u0006\\u0007\\b\\t\\n\\u000b\\f\\r\\u000e\\u000f"
            "\\u0010\\u0011\\u0012\\u0013\\u0014\\u0015\\u0016\\u0017\\u0018\\u0019\\u001a\\u001b"
            "\\u001c\\u001d\\u001e\\u001f\\\"\\\\/\x7f\xE2\x80\xA8>\",\n    \"date_ymd\": "
            "\"NO_DATE\",\n    \"source\": \"exiftool\",\n    \"status\": \"Fallback\",\n    "
            "\"instance_id\": \"\"\n  }\n]");
}

// The builder above must agree with the literal layout, so later tests can
// state their expectations as records.
TEST(LumidexDocuments, ExpectedLayoutBuilderMatchesTheLiteralForm) {
  EXPECT_EQ(document({}), "[]");
  EXPECT_EQ(report({pattern("q\"\\\r\x7f\xC3\xA9")}),
            "[\n  {\n    \"path\": \"q\\\"\\\\\\r\x7f\xC3\xA9\",\n    \"status\": "
            "\"Pattern\",\n    \"found_make\": \"Unknown\",\n    \"found_model\": \"Unknown\",\n"
            "    \"found_date\": \"NO_DATE\",\n    \"source\": \"pattern\"\n  }\n]");
  EXPECT_EQ(document({pattern("a")}),
            "[\n  {\n    \"path\": \"a\",\n    \"brand\": \"Unknown\",\n    \"model\": "
            "\"Unknown\",\n    \"date_ymd\": \"NO_DATE\",\n    \"source\": \"pattern\",\n    "
            "\"status\": \"Pattern\",\n    \"instance_id\": \"\"\n  }\n]");
}

// ---- Paths file ---------------------------------------------------------

TEST(LumidexPathsFile, LinesAreSplitTrimmedAndKept) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::string nbsp = "\xC2\xA0";
  const std::string ideographic_space = "\xE3\x80\x80";
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> paths;
  };
  const std::vector<Case> cases = {
      {"mixed",
       bom + "first.mov\r\n\r\n   \t \r\n  spaced name.mov  \r\n" + nbsp + "nbsp.mov" + nbsp +
           "\n" + ideographic_space + "\ndup.mov\ndup.mov\nlast.mov",
       {bom + "first.mov", "spaced name.mov", "nbsp.mov", "dup.mov", "dup.mov", "last.mov"}},
      {"lone carriage returns stay inside one path", "a.mov\rb.mov\r", {"a.mov\rb.mov"}},
      {"carriage returns only", "\r\r\r", {}},
      {"empty", "", {}},
      {"blank lines only", "\n \n\t\r\n\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    ws.write_paths(c.bytes);
    const std::vector<std::string> args = {ws.paths_file(), ws.out(), ws.bin(), "8",
                                           ws.report_file()};
    expect_silent_success(ws.run(args));
    EXPECT_EQ(test_support::read_bytes(ws.out()), document(patterns(c.paths)));
    EXPECT_EQ(test_support::read_bytes(ws.report_file()), report(patterns(c.paths)));

    // Every listed path, the byte-order mark included, reaches the tools
    // once per line; an empty list starts no tool.
    std::vector<std::string> seen;
    for (const auto& call : ws.calls()) {
      if (call.tool == kMediaInfo) {
        seen.push_back(call.args.back());
      }
    }
    std::vector<std::string> expected = c.paths;
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(seen, expected);
  }
}

// ---- Order and concurrency ----------------------------------------------

TEST(LumidexScheduling, OutputFollowsTheListWhenLaterFilesFinishFirst) {
  Workspace ws;
  const std::vector<std::string> files = {"slow.mxf", "b.jpg", "c.bin", "d.mxf", "e.jpg"};
  ws.write_paths(files);
  // slow.mxf answers only after the seven runs of the other files have ended.
  json slow = sony_report("MPC-2610 SLOW001", "2020:02:03");
  slow["wait_ended"] = 7;
  ws.answer(kMediaInfo, "slow.mxf", slow);
  ws.answer(kExifTool, "b.jpg", exif_answer({{"Make", "Nikon"}, {"Model", "Z 8"}}));
  ws.answer(kMediaInfo, "d.mxf", sony_report("MPC-3620 D1234", ""));
  json e = exif_answer({{"Make", "Fujifilm"}, {"DateTimeOriginal", "2021:11:12 00:00:00"}});
  e["delay_ms"] = 200;
  ws.answer(kExifTool, "e.jpg", e);

  expect_silent_success(ws.run_standard());
  EXPECT_EQ(test_support::read_bytes(ws.out()),
            document({certified("slow.mxf", "BURANO", "2020-02-03", "SLOW001"),
                      fallback("b.jpg", "Nikon", "Z 8", "NO_DATE", ""), pattern("c.bin"),
                      certified("d.mxf", "VENICE 2", "NO_DATE", "D1234"),
                      fallback("e.jpg", "Fujifilm", "Unknown", "2021-11-12", "")}));
  // The wait above made the first file's run the last to end.
  const auto all = ws.events();
  ASSERT_FALSE(all.empty());
  EXPECT_FALSE(all.back().start);
  const auto calls = ws.calls();
  const auto slow_call = std::find_if(calls.begin(), calls.end(),
                                      [](const Event& c) { return c.args.back() == "slow.mxf"; });
  ASSERT_NE(slow_call, calls.end());
  EXPECT_EQ(all.back().call, slow_call->call);
}

TEST(LumidexScheduling, NeverMoreToolsAtOnceThanWorkers) {
  Workspace ws;
  const std::vector<std::string> files = {"a.mxf", "b.mxf", "c.jpg", "d.mxf", "e.bin", "f.jpg"};
  ws.write_paths(files);
  // The workers take the files in runs of two here (as many runs as twice
  // the workers): the first files of the first two runs wait for each
  // other, so two must run at once.
  json a = sony_report("MPC-3610 SER1", "");
  a["wait_running"] = 2;
  ws.answer(kMediaInfo, "a.mxf", a);
  ws.answer(kMediaInfo, "c.jpg", {{"wait_running", 2}});
  ws.answer(kMediaInfo, "b.mxf", sony_report("MPC-3610 SER1", ""));
  ws.answer(kMediaInfo, "d.mxf", sony_report("MPC-3610 SER1", ""));
  ws.answer(kExifTool, "c.jpg", exif_answer({{"Make", "X"}}));
  ws.answer(kExifTool, "f.jpg", exif_answer({{"Model", "Y"}}));

  expect_silent_success(ws.run_standard("2"));
  EXPECT_EQ(ws.max_running(), 2u);
  EXPECT_EQ(ws.calls().size(), 9u);
  ws.expect_one_tool_per_file_at_a_time();
  EXPECT_EQ(test_support::read_bytes(ws.out()),
            document({certified("a.mxf", "VENICE 1", "NO_DATE", "SER1"),
                      certified("b.mxf", "VENICE 1", "NO_DATE", "SER1"),
                      fallback("c.jpg", "X", "Unknown", "NO_DATE", ""),
                      certified("d.mxf", "VENICE 1", "NO_DATE", "SER1"), pattern("e.bin"),
                      fallback("f.jpg", "Unknown", "Y", "NO_DATE", "")}));
}

// For a limit L, the first L files wait until L runs are alive together and
// two more files queue behind them: the high-water mark is then exactly L.
TEST(LumidexScheduling, WorkersArgumentSetsTheLimit) {
  struct Case {
    std::optional<std::string> arg;
    std::size_t limit;
    std::size_t files;
  };
  const std::vector<Case> cases = {
      {"0", 1, 3},
      {"1", 1, 3},
      {"3", 3, 5},
      {"+3", 3, 5},
      {std::nullopt, 8, 10},
      {"-4", 8, 10},
      {"4x", 8, 10},
      {"4.0", 8, 10},
      {" 4", 8, 10},
      {"", 8, 10},
      {"18446744073709551616", 8, 10},
      // The largest value works and lets every file run at once.
      {"18446744073709551615", 6, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg ? "\"" + *c.arg + "\"" : "absent");
    Workspace ws;
    std::vector<std::string> files;
    std::vector<Rec> expected;
    for (std::size_t i = 0; i < c.files; ++i) {
      // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
      // about "literal" + std::string.
      std::string name = "f";
      name += std::to_string(i);
      name += ".mxf";
      files.push_back(name);
      json a = sony_report("MPC-3628", "");
      if (i < c.limit) {
        a["wait_running"] = c.limit;
      }
      ws.answer(kMediaInfo, files.back(), a);
      expected.push_back(certified(files.back(), "VENICE 2", "NO_DATE", "MPC-3628"));
    }
    ws.write_paths(files);
    expect_silent_success(ws.run_standard(c.arg));
    EXPECT_EQ(ws.max_running(), c.limit);
    EXPECT_EQ(test_support::read_bytes(ws.out()), document(expected));
  }
}

// ---- The recognition chain ----------------------------------------------

TEST(LumidexChain, MediaInfoIdentityNeverStartsExifTool) {
  Workspace ws;
  ws.write_paths(std::vector<std::string>{"a.mxf"});
  // No date and no serial word: the record stays as MediaInfo made it.
  ws.answer(kMediaInfo, "a.mxf", sony_report("model:mpc-3628 v1.0", ""));
  ws.answer(kExifTool, "a.mxf", exif_answer({{"Make", "Other"}, {"SerialNumber", "S1"}}));
  expect_silent_success(ws.run_standard());
  EXPECT_EQ(test_support::read_bytes(ws.out()),
            document({certified("a.mxf", "VENICE 2", "NO_DATE", "")}));
  EXPECT_EQ(ws.calls_for("a.mxf"), (Calls{tool_line(kMediaInfo, mediainfo_args("a.mxf"))}));
}

// A MediaInfo run that fails, even with a Sony report, hands the file to
// ExifTool; ExifTool's answer decides alone.
TEST(LumidexChain, FailedMediaInfoRunLetsExifToolDecide) {
  Workspace ws;
  const std::vector<std::string> files = {"exit1.mxf", "crash.mxf", "exit1-unknown.mxf"};
  ws.write_paths(files);
  json exit1 = sony_report("MPC-3610 SER1", "2024-01-01");
  exit1["exit"] = 1;
  json crash = sony_report("MPC-3610 SER2", "2024-01-01");
  crash["action"] = "crash";
  ws.answer(kMediaInfo, "exit1.mxf", exit1);
  ws.answer(kMediaInfo, "crash.mxf", crash);
  ws.answer(kMediaInfo, "exit1-unknown.mxf", exit1);
  ws.answer(kExifTool, "exit1.mxf",
            exif_answer({{"Make", "SONY"},
                         {"Model", "ILME-FX6"},
                         {"MediaCreateDate", "2022:03:04 05:06:07"},
                         {"SerialNumber", "xy99"}}));
  ws.answer(kExifTool, "crash.mxf", exif_answer({{"Make", "Canon"}}));

  expect_silent_success(ws.run_standard());
  EXPECT_EQ(test_support::read_bytes(ws.out()),
            document({fallback("exit1.mxf", "SONY", "ILME-FX6", "2022-03-04", "xy99"),
                      fallback("crash.mxf", "Canon", "Unknown", "NO_DATE", ""),
                      pattern("exit1-unknown.mxf")}));
  for (const auto& f : files) {
    EXPECT_EQ(ws.calls_for(f), (Calls{tool_line(kMediaInfo, mediainfo_args(f)),
                                      tool_line(kExifTool, exiftool_args(f))}));
  }
  ws.expect_one_tool_per_file_at_a_time();
}

// A tool missing from the folder is named once on standard error; the
// records and the exit code are as for media no camera wrote.
TEST(LumidexChain, WithoutMediaInfoEveryFileIsUnknownAndExifToolNeverRuns) {
  Workspace ws;
  ws.uninstall(kMediaInfo);
  const std::vector<std::string> files = {"a.jpg", "b.mxf", "a.jpg"};
  ws.write_paths(files);
  ws.answer(kExifTool, "a.jpg", exif_answer({{"Make", "Canon"}, {"Model", "R5"}}));
  const RunResult r = ws.run_standard();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  expect_cannot_start(r.err, ws.file({"bin", std::string(kMediaInfo)}));
  EXPECT_EQ(test_support::read_bytes(ws.out()), document(patterns(files)));
  EXPECT_TRUE(ws.calls().empty());
}

TEST(LumidexChain, WithoutExifToolOnlyMediaInfoIdentitiesRemain) {
  Workspace ws;
  ws.uninstall(kExifTool);
  ws.write_paths(std::vector<std::string>{"a.mxf", "b.jpg"});
  ws.answer(kMediaInfo, "a.mxf", sony_report("MPC-3610 0042 Version", "2024:05:17"));
  const RunResult r = ws.run_standard();
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "");
  expect_cannot_start(r.err, ws.file({"bin", std::string(kExifTool)}));
  EXPECT_EQ(test_support::read_bytes(ws.out()),
            document({certified("a.mxf", "VENICE 1", "2024-05-17", "0042"), pattern("b.jpg")}));
  EXPECT_EQ(ws.calls().size(), 2u);
}

// Whatever ExifTool does wrong, the file still gets a record and the run
// succeeds; large outputs on either stream are read whole.
TEST(LumidexChain, ExifToolAnswersThatAreNotUsableGiveThePatternRecord) {
  Workspace ws;
  const json valid = json::array({{{"Make", "Canon"}, {"Model", "R5"}}});
  struct Case {
    std::string file;
    json answer;
    std::optional<Rec> record;  // the pattern record when empty
  };
  const std::vector<Case> cases = {
      {"garbage.jpg", {{"out", "this is not json\n"}}, {}},
      {"empty.jpg", {{"out", ""}}, {}},
      {"exit1.jpg", {{"out", valid.dump()}, {"exit", 1}}, {}},
      {"crash.jpg", {{"out", valid.dump()}, {"action", "crash"}}, {}},
      {"warning.jpg", {{"out", "Warning: something\n" + valid.dump()}}, {}},
      {"empty-array.jpg", {{"out", "[]"}}, {}},
      {"not-object.jpg", {{"out", "[\"Make\", {\"Make\": \"Canon\"}]"}}, {}},
      {"no-make-model.jpg",
       exif_answer(
           {{"Make", "  "}, {"Model", 5}, {"CreateDate", "2020:01:01"}, {"SerialNumber", "S"}}),
       {}},
      {"megabytes-garbage.jpg", {{"out", repeated("garbage ", 1 << 19)}}, {}},
      // A Make value holding the byte 0xff: the answer is not UTF-8.
      {"invalid-utf8.jpg",
       {{"out",
         json::array({{{"text", "[{\"Make\": \"Can"}}, {{"byte", 0xff}}, {{"text", "on\"}]"}}})}},
       {}},
      {"megabytes-stderr.jpg",
       {{"out", valid.dump()}, {"err", repeated("warning: a line of noise\n", 200000)}},
       fallback("megabytes-stderr.jpg", "Canon", "R5", "NO_DATE", "")},
      {"megabytes-answer.jpg",
       {{"out", json::array({{{"text", "[{\"Make\": \"Big\", \"Pad\": \""}},
                             {{"text", "abcdefgh"}, {"times", 1 << 19}},
                             {{"text", "\"}, {\"Make\": \"Second\"}]"}}})}},
       fallback("megabytes-answer.jpg", "Big", "Unknown", "NO_DATE", "")},
  };
  std::vector<std::string> files;
  std::vector<Rec> expected;
  for (const Case& c : cases) {
    files.push_back(c.file);
    ws.answer(kExifTool, c.file, c.answer);
    expected.push_back(c.record ? *c.record : pattern(c.file));
  }
  ws.write_paths(files);
  expect_silent_success(ws.run_standard());
  EXPECT_EQ(test_support::read_bytes(ws.out()), document(expected));
}

// A listed path that starts with "-" reaches both tools behind the current
// folder prefix, so neither takes it for an option; the documents keep it.
TEST(LumidexChain, DashPathsReachTheToolsAsRelativePaths) {
  Workspace ws;
  const std::vector<std::string> files = {"-w.jpg", "--Version", "a-b.jpg"};
  ws.write_paths(files);
  const std::string w = std::string(kDotPrefix) + "-w.jpg";
  const std::string version = std::string(kDotPrefix) + "--Version";
  ws.answer(kExifTool, w, exif_answer({{"Make", "Ricoh"}, {"Model", "GR III"}}));
  expect_silent_success(ws.run_standard());
  EXPECT_EQ(test_support::read_bytes(ws.out()),
            document({fallback("-w.jpg", "Ricoh", "GR III", "NO_DATE", ""), pattern("--Version"),
                      pattern("a-b.jpg")}));
  EXPECT_EQ(ws.calls_for(w), (Calls{tool_line(kMediaInfo, mediainfo_args(w)),
                                    tool_line(kExifTool, exiftool_args(w))}));
  EXPECT_EQ(ws.calls_for(version), (Calls{tool_line(kMediaInfo, mediainfo_args(version)),
                                          tool_line(kExifTool, exiftool_args(version))}));
  EXPECT_EQ(ws.calls_for("a-b.jpg").size(), 2u);
}

// ---- Tools kept running, files in batches --------------------------------

// The calls of `tool`, in start order.
std::vector<Event> calls_of(const Workspace& ws, std::string_view tool) {
  std::vector<Event> found;
  for (const Event& c : ws.calls()) {
    if (c.tool == tool) {
      found.push_back(c);
    }
  }
  return found;
}

// How many calls each process answered.
std::map<int, std::size_t> calls_per_process(const std::vector<Event>& calls) {
  std::map<int, std::size_t> count;
  for (const Event& c : calls) {
    ++count[c.pid];
  }
  return count;
}

// Shots that only ExifTool identifies, one make each.
std::vector<Rec> exif_shots(Workspace& ws, std::size_t count, std::vector<std::string>& files) {
  std::vector<Rec> records;
  for (std::size_t i = 0; i < count; ++i) {
    files.push_back("shot" + std::to_string(i) + ".jpg");
    const std::string make = "Make" + std::to_string(i);
    ws.answer(kExifTool, files.back(), exif_answer({{"Make", make}, {"SerialNumber", "S"}}));
    records.push_back(fallback(files.back(), make, "Unknown", "NO_DATE", "S"));
  }
  return records;
}

// ExifTool is kept running: a process answers one file after another, with
// each file's own arguments, and there are never more than workers.
TEST(LumidexKeptTools, ExifToolAnswersFileAfterFileInAProcessPerWorker) {
  for (const auto& [workers, most] : {std::pair{"1", 1u}, std::pair{"3", 3u}}) {
    SCOPED_TRACE(workers);
    Workspace ws;
    std::vector<std::string> files;
    const std::vector<Rec> records = exif_shots(ws, 12, files);
    ws.write_paths(files);
    expect_silent_success(ws.run_standard(workers));
    EXPECT_EQ(test_support::read_bytes(ws.out()), document(records));
    for (const auto& f : files) {
      EXPECT_EQ(ws.calls_for(f), (Calls{tool_line(kMediaInfo, mediainfo_args(f)),
                                        tool_line(kExifTool, exiftool_args(f))}));
    }
    const auto per_process = calls_per_process(calls_of(ws, kExifTool));
    EXPECT_LE(per_process.size(), most);
    if (most == 1) {
      EXPECT_EQ(per_process.size(), 1u);
    }
    ws.expect_one_tool_per_file_at_a_time();
  }
}

// A tool that does not keep running is found on its first start, and every
// file gets a process of its own: no answer is lost or doubled.
TEST(LumidexKeptTools, AToolThatDoesNotKeepRunningGetsAProcessPerFile) {
  Workspace ws;
  ws.table(kExifTool)["stay_open"] = false;
  std::vector<std::string> files;
  const std::vector<Rec> records = exif_shots(ws, 4, files);
  ws.write_paths(files);
  expect_silent_success(ws.run_standard("2"));
  EXPECT_EQ(test_support::read_bytes(ws.out()), document(records));
  const std::vector<Event> calls = calls_of(ws, kExifTool);
  // The start that asks it to keep running (after "-charset filename=utf8"
  // on Windows), taken by this tool for the arguments of a call.
  const std::vector<std::string> kept_start = {"-stay_open", "True", "-@", "-"};
  std::size_t attempts = 0;
  for (const Event& c : calls) {
    attempts += c.args.size() >= kept_start.size() &&
                        std::equal(kept_start.rbegin(), kept_start.rend(), c.args.rbegin())
                    ? 1
                    : 0;
  }
  EXPECT_GE(attempts, 1u);
  EXPECT_LE(attempts, 2u);
  for (const auto& f : files) {
    EXPECT_EQ(ws.calls_for(f), (Calls{tool_line(kMediaInfo, mediainfo_args(f)),
                                      tool_line(kExifTool, exiftool_args(f))}));
  }
  for (const auto& [pid, count] : calls_per_process(calls)) {
    EXPECT_EQ(count, 1u) << pid;
  }
}

// A kept process that ends or breaks its protocol in the middle of a run
// costs the file it was answering what a failed run would, and no other: the
// next file is answered by another process. One that writes after its
// answer costs nothing of that answer.
TEST(LumidexKeptTools, AProcessThatBreaksCostsOnlyTheFileItAnswered) {
  const struct {
    const char* action;
    bool answered;
  } cases[] = {{"crash", false}, {"quit", false}, {"chatter", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    Workspace ws;
    std::vector<std::string> files;
    std::vector<Rec> records = exif_shots(ws, 4, files);
    json odd = exif_answer({{"Make", "Make1"}, {"SerialNumber", "S"}});
    odd["action"] = c.action;
    ws.answer(kExifTool, files[1], odd);
    if (!c.answered) {
      records[1] = pattern(files[1]);
    }
    ws.write_paths(files);
    expect_silent_success(ws.run_standard("1"));
    EXPECT_EQ(test_support::read_bytes(ws.out()), document(records));
    const std::vector<Event> calls = calls_of(ws, kExifTool);
    ASSERT_EQ(calls.size(), files.size());
    EXPECT_EQ(calls[0].pid, calls[1].pid);
    EXPECT_NE(calls[1].pid, calls[2].pid);
    if (!c.answered) {
      // A new kept process; after the chatter, whose line may come before
      // the next request or with the answer, one of its own may come first.
      EXPECT_EQ(calls[2].pid, calls[3].pid);
    }
  }
}

// Paths that a request line cannot carry exactly go to a process of their
// own, with the arguments they always had.
TEST(LumidexKeptTools, PathsARequestCannotCarryGoAlone) {
  Workspace ws;
  const std::vector<std::string> alone = {"#hash.jpg", "cr\rinside.jpg", "\xE2\x88\x92minus.jpg",
                                          "-dash.jpg"};
  const std::vector<std::string> kept = {"first.jpg", "second.jpg"};
  std::vector<std::string> files = {kept[0]};
  files.insert(files.end(), alone.begin(), alone.end());
  files.push_back(kept[1]);
  std::vector<Rec> records;
  for (const auto& f : files) {
    const std::string arg = f.starts_with("-") ? std::string(kDotPrefix) + f : f;
    ws.answer(kExifTool, arg, exif_answer({{"Make", "M"}}));
    records.push_back(fallback(f, "M", "Unknown", "NO_DATE", ""));
  }
  ws.write_paths(files);
  expect_silent_success(ws.run_standard("1"));
  EXPECT_EQ(test_support::read_bytes(ws.out()), document(records));
  const std::vector<Event> calls = calls_of(ws, kExifTool);
  const auto per_process = calls_per_process(calls);
  for (const Event& c : calls) {
    const std::string& path = c.args.back();
    EXPECT_EQ(c.args, exiftool_args(path));
    const bool keepable = path == kept[0] || path == kept[1];
    EXPECT_EQ(per_process.at(c.pid), keepable ? 2u : 1u) << stub_protocol::quote(path);
  }
}

// Regular files go to MediaInfo several at a time and get the records each
// would get alone; a folder, a missing file and a path that begins with "-"
// go alone. A batch whose document does not hold an element per file, each
// naming its file, costs its files a run each, not their records.
TEST(LumidexKeptTools, MediaInfoTakesRegularFilesSeveralAtATime) {
  for (const bool odd : {false, true}) {
    SCOPED_TRACE(odd ? "a file answered oddly" : "every file answered");
    Workspace ws;
    std::vector<std::string> files;
    std::vector<Rec> records;
    std::vector<std::string> regular;
    for (const std::string name :
         {"a.mxf", "b&c.mxf", "-dash.mxf", "folder.mxf", "d.mxf", "gone.mxf", "e 'x'.mxf"}) {
      const std::string path = name.starts_with("-") ? name : ws.file({name});
      files.push_back(path);
      const std::string serial = "SER" + std::to_string(files.size());
      if (name == "folder.mxf") {
        fs::create_directory(from_utf8(path));
      } else if (name != "gone.mxf") {
        test_support::write_bytes(name.starts_with("-") ? ws.file({name}) : path, "clip");
      }
      const bool batched = name != "folder.mxf" && name != "gone.mxf" && !name.starts_with("-");
      if (batched) {
        regular.push_back(path);
      }
      const std::string arg = name.starts_with("-") ? std::string(kDotPrefix) + path : path;
      ws.answer(kMediaInfo, arg, sony_report("MPC-3610 " + serial, "2024-05-17", arg));
      records.push_back(certified(path, "VENICE 1", "2024-05-17", serial));
    }
    if (odd) {
      ws.answer(kMediaInfo, regular[1], {{"out", "no document here"}});
      records[1] = pattern(files[1]);
    }
    ws.write_paths(files);
    {
      // The path that begins with "-" is relative to the workspace.
      test_support::CurrentFolder here(from_utf8(ws.file({})));
      expect_silent_success(ws.run_standard("1"));
    }
    EXPECT_EQ(test_support::read_bytes(ws.out()), document(records));
    std::map<std::string, std::size_t> in_batches;
    std::map<std::string, std::size_t> alone;
    // The files that shared a batch with the one answered oddly.
    std::vector<std::string> with_odd;
    for (const Event& c : calls_of(ws, kMediaInfo)) {
      ASSERT_EQ(c.args.front(), "--Output=XML");
      const std::vector<std::string> args(c.args.begin() + 1, c.args.end());
      for (const std::string& arg : args) {
        ++(args.size() > 1 ? in_batches : alone)[arg];
      }
      if (odd && args.size() > 1 && std::find(args.begin(), args.end(), regular[1]) != args.end()) {
        with_odd = args;
      }
    }
    EXPECT_EQ(odd, !with_odd.empty());
    for (const auto& f : files) {
      const std::string arg = f.starts_with("-") ? std::string(kDotPrefix) + f : f;
      const bool batched = std::find(regular.begin(), regular.end(), f) != regular.end();
      const bool failed_batch = std::find(with_odd.begin(), with_odd.end(), f) != with_odd.end();
      EXPECT_EQ(in_batches[arg], batched ? 1u : 0u) << f;
      EXPECT_EQ(alone[arg], !batched || failed_batch ? 1u : 0u) << f;
    }
  }
}

// ---- Hostile tools and exhausted resources -------------------------------

TEST(LumidexLimits, AToolThatPrintsWithoutEndIsEndedAndTheChainGoesOn) {
  Workspace ws;
  // MediaInfo floods for a.mov, so ExifTool decides; ExifTool floods for
  // b.mov, so the last resort decides. Both files keep their records.
  const json flood = {{"action", "spew"}, {"out", repeated("y\n", 32768)}};
  ws.write_paths(std::vector<std::string>{"a.mov", "b.mov"});
  ws.answer(kMediaInfo, "a.mov", flood);
  ws.answer(kExifTool, "a.mov", exif_answer({{"Make", "Canon"}, {"Model", "C70"}}));
  ws.answer(kExifTool, "b.mov", flood);
  expect_silent_success(ws.run_standard("2"));
  EXPECT_EQ(test_support::read_bytes(ws.out()),
            document({fallback("a.mov", "Canon", "C70", "NO_DATE", ""), pattern("b.mov")}));
}

#ifndef _WIN32
// Far more workers than open files allow: a start that finds no descriptor
// left waits for a running tool to end instead of giving up on the file.
TEST(LumidexLimits, RunningOutOfFileDescriptorsCostsNoFileItsRecord) {
  if (test_support::kSanitized) {
    // UBSan's check of a type opens a pipe, and a new thread's first call
    // then reads as a bad object.
    GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
  }
  Workspace ws;
  std::vector<std::string> paths;
  std::vector<Rec> expected;
  for (int i = 0; i < 48; ++i) {
    const std::string path = "clip" + std::to_string(i) + ".mxf";
    paths.push_back(path);
    json answer = sony_report("MPC-3610 serial" + std::to_string(i), "2024-01-02");
    answer["delay_ms"] = 200;
    ws.answer(kMediaInfo, path, answer);
    expected.push_back(certified(path, "VENICE 1", "2024-01-02", "SERIAL" + std::to_string(i)));
  }
  ws.write_paths(paths);
  ws.run({ws.paths_file(), ws.out(), ws.bin()});  // writes the stub tables
  fs::remove(from_utf8(ws.out()));
  const auto r = test_support::run_after_shell_setup("ulimit -n 24", lumidex_exe(),
                                                     {ws.paths_file(), ws.out(), ws.bin(), "48"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test_support::read_bytes(ws.out()), document(expected));
}

// An output file on a pipe whose reader went away: the write fails like any
// other, instead of SIGPIPE ending the process without a word.
TEST(LumidexLimits, OutputToAPipeWithoutReaderIsAnErrorNotADeath) {
  Workspace ws;
  // More than a pipe holds, so the write is still going when the reader
  // leaves.
  std::vector<std::string> paths;
  for (int i = 0; i < 1000; ++i) {
    paths.push_back("some/longer/folder/name/clip" + std::to_string(i) + ".mov");
  }
  ws.write_paths(paths);
  const std::string fifo = ws.file({"out.fifo"});
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto run = std::async(std::launch::async, [&] {
    return ws.run({ws.paths_file(), fifo, ws.file({"no-tools"})});
  });
  // Once the pipe is full the program is blocked in its write; then the
  // reader leaves.
  int queued = 0;
  for (int i = 0; i < 6000 && queued < 65536; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::ioctl(reader, FIONREAD, &queued);
  }
  ::close(reader);
  ASSERT_GE(queued, 65536) << "the program never filled the pipe";
  const RunResult r = run.get();
  const std::size_t first_line = r.err.find('\n') + 1;
  expect_cannot_start(r.err.substr(0, first_line), ws.file({"no-tools", "mediainfo.exe"}));
  expect_error_report({r.code, r.out, r.err.substr(first_line)},
                      "Error: cannot write output " + fifo + "\n\nCaused by:\n    ",
                      " (os error 32)\n");
}

TEST(LumidexLimits, APathsFileTooLargeForMemoryIsAReadFailure) {
  if (test_support::kSanitized) {
    GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
  }
  Workspace ws;
  const auto r = test_support::run_after_shell_setup("ulimit -v 300000", lumidex_exe(),
                                                     {"/dev/zero", ws.out(), ws.bin()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: cannot read paths_file /dev/zero\n\nCaused by:\n    out of memory\n");
  EXPECT_FALSE(exists(ws.out()));
}
#endif

// ---- Standard error: a status line at a terminal only --------------------

// Eight clips whose MediaInfo answers take a quarter of a second each: with
// two workers a run lasts about a second, long enough for a status line to
// be drawn and redrawn. Returns the records they get.
std::vector<Rec> slow_clips(Workspace& ws) {
  std::vector<std::string> paths;
  std::vector<Rec> records;
  for (int i = 0; i < 8; ++i) {
    const std::string path = "clip" + std::to_string(i) + ".mxf";
    json answer = sony_report("MPC-3610 serial" + std::to_string(i), "2024-01-02");
    answer["delay_ms"] = 250;
    ws.answer(kMediaInfo, path, answer);
    paths.push_back(path);
    records.push_back(certified(path, "VENICE 1", "2024-01-02", "SERIAL" + std::to_string(i)));
  }
  ws.write_paths(paths);
  return records;
}

// How applications call the program: standard error on a pipe stays exactly
// as it was without a status line, through a run long enough to show one.
TEST(LumidexStatusLine, NoneOnAPipe) {
  Workspace ws;
  const std::vector<Rec> records = slow_clips(ws);
  expect_silent_success(ws.run({ws.paths_file(), ws.out(), ws.bin(), "2", ws.report_file()}));
  EXPECT_EQ(test_support::read_bytes(ws.out()), document(records));
  EXPECT_EQ(test_support::read_bytes(ws.report_file()), report(records));
}

#ifndef _WIN32
// With only standard error on a terminal: the line shows files done out of
// the total and is redrawn as they finish; it is erased before the program
// ends, and before an error report, which follows it unchanged. Standard
// output and the documents are what a run without a terminal gives.
TEST(LumidexStatusLine, DrawnAndErasedAtATerminal) {
  struct Case {
    const char* name;
    bool output_writable;
  };
  for (const Case& c : {Case{"success", true}, Case{"output cannot be written", false}}) {
    SCOPED_TRACE(c.name);
    Workspace ws;
    const std::vector<Rec> records = slow_clips(ws);
    const std::string out = c.output_writable ? ws.out() : ws.file({"missing", "out.json"});
    const std::vector<std::string> args = {ws.paths_file(), out, ws.bin(), "2", ws.report_file()};
    const RunResult piped = ws.run(args);
    std::optional<std::string> piped_out;
    if (c.output_writable) {
      piped_out = test_support::read_bytes(out);
      EXPECT_EQ(*piped_out, document(records));
      fs::remove(from_utf8(out));
      fs::remove(from_utf8(ws.report_file()));
    }

    const auto r = test_support::run_with_terminal_stderr(lumidex_exe(), args);
    if (!r) {
      GTEST_SKIP() << "no pseudo-terminal can be opened here";
    }
    EXPECT_EQ(r->exit_code, piped.code);
    EXPECT_EQ(r->out, piped.out);
    const auto line = test_support::parse_status_line(r->err);
    EXPECT_GE(line.texts.size(), 2u) << r->err;
    for (const std::string& text : line.texts) {
      EXPECT_TRUE(text.starts_with("lumidex: ") && text.find("/8 files") != std::string::npos)
          << text;
    }
    EXPECT_TRUE(line.erased) << r->err;
    EXPECT_EQ(line.after, piped.err);
    if (piped_out) {
      EXPECT_EQ(test_support::read_bytes(out), *piped_out);
      EXPECT_EQ(test_support::read_bytes(ws.report_file()), report(records));
    } else {
      EXPECT_FALSE(exists(out));
    }
  }
}
#endif

// ---- Nothing left behind ------------------------------------------------

#ifndef _WIN32
// The pids the stub left in a log folder: the content of each file
// (running/), or each file's name (daemons/).
std::vector<int> logged_pids(const std::string& folder, bool in_names) {
  std::vector<int> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from_utf8(folder), ec)) {
    pids.push_back(std::stoi(in_names ? entry.path().filename().string()
                                      : test_support::read_bytes(to_utf8(entry.path()))));
  }
  return pids;
}

// Whether the process is gone, or is a zombie that nothing runs any more.
bool has_ended(int pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
}

// Processes that tools started and left running when they exited with an
// answer end with the run.
TEST(LumidexLeftovers, WhatToolsLeftRunningEndsWithTheRun) {
  Workspace ws;
  std::vector<std::string> files;
  for (int i = 0; i < 8; ++i) {
    files.push_back("clip" + std::to_string(i) + ".mov");
    ws.answer(kMediaInfo, files.back(), {{"action", "daemon"}});
  }
  ws.write_paths(files);
  expect_silent_success(ws.run_standard("8"));
  EXPECT_EQ(test_support::read_bytes(ws.out()), document(patterns(files)));
  const std::vector<int> daemons = logged_pids(ws.file({"bin", "stublog", "daemons"}), true);
  EXPECT_EQ(daemons.size(), files.size());
  for (const int pid : daemons) {
    EXPECT_TRUE(has_ended(pid)) << "left running: " << pid;
    if (!has_ended(pid)) {
      ::kill(pid, SIGKILL);
    }
  }
}

// Runs lumidex in the background over two files whose MediaInfo hangs,
// with standard error on a terminal or a pipe, and sends it `signal` once
// both tools run. Gives what the shell printed (how lumidex ended, on
// stdout) and checks that both tools ended with it and no document was
// written. Nothing when no terminal can be opened.
std::optional<test_support::ShellRun> end_lumidex_while_tools_run(const std::string& signal,
                                                                  bool terminal) {
  Workspace ws;
  const std::vector<std::string> files = {"a.mov", "b.mov"};
  for (const auto& f : files) {
    ws.answer(kMediaInfo, f, {{"action", "hang"}});
  }
  ws.write_paths(files);
  ws.run({ws.paths_file(), ws.out(), ws.file({"none"})});  // writes the stub tables
  fs::remove(from_utf8(ws.out()));
  const std::string running = ws.file({"bin", "stublog", "running"});
  const std::string script =
      "RUNNING=\"$1\" SIGNAL=\"$2\"; shift 2\n"
      "\"$@\" & pid=$!\n"
      "until [ \"$(ls \"$RUNNING\" 2>/dev/null | wc -l)\" -ge 2 ]; do sleep 0.02; done\n"
      "kill -$SIGNAL $pid; wait $pid; echo $?\n";
  const std::vector<std::string> args = {"-c",          script,          "sh",     running,  signal,
                                         lumidex_exe(), ws.paths_file(), ws.out(), ws.bin(), "2"};
  std::optional<test_support::ShellRun> r;
  if (terminal) {
    r = test_support::run_with_terminal_stderr("/bin/sh", args, std::chrono::seconds(60));
    if (!r) {
      return r;
    }
  } else {
    const auto run = platform::run_process("/bin/sh", args, std::chrono::seconds(60));
    if (!run) {
      ADD_FAILURE() << run.error().text;
      return test_support::ShellRun{};
    }
    r = test_support::ShellRun{run->exit_code, run->out, run->err};
  }
  const std::vector<int> tools = logged_pids(running, false);
  EXPECT_EQ(tools.size(), 2u);
  for (const int pid : tools) {
    // A kill that lumidex cannot see reaches its tools a moment later.
    for (int i = 0; i < 100 && !has_ended(pid); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(has_ended(pid)) << "left running: " << pid;
    if (!has_ended(pid)) {
      ::kill(pid, SIGKILL);
    }
  }
  EXPECT_FALSE(exists(ws.out()));
  return r;
}

// A signal that ends lumidex ends its tools first, with what they started;
// then lumidex ends as the signal says (the shell sees 128 + its number),
// having said nothing. Even a kill that lumidex cannot see coming takes its
// tools with it.
TEST(LumidexLeftovers, EndingLumidexEndsItsTools) {
  const struct {
    const char* signal;
    int status;
  } cases[] = {{"TERM", 143}, {"HUP", 129}, {"KILL", 137}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.signal);
    const auto r = end_lumidex_while_tools_run(c.signal, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->out, std::to_string(c.status) + "\n");
    EXPECT_EQ(r->err.find("lumidex"), std::string::npos) << r->err;
  }
}

// At a terminal the status line is erased before lumidex ends.
TEST(LumidexLeftovers, EndingLumidexAtATerminalErasesTheLine) {
  const auto r = end_lumidex_while_tools_run("TERM", true);
  if (!r) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here";
  }
  EXPECT_EQ(r->out, "143\n");
  const auto line = test_support::parse_status_line(r->err);
  EXPECT_FALSE(line.texts.empty()) << r->err;
  EXPECT_TRUE(line.erased) << r->err;
  // Only what the shell may say of the end follows.
  EXPECT_EQ(line.after.find("lumidex"), std::string::npos) << line.after;
}
#endif

// ---- Failures of the run ------------------------------------------------

TEST(LumidexErrors, MissingOrFolderPathsFileIsAnOsError) {
  Workspace ws;
  const std::string missing = ws.file({"no such list.txt"});
  RunResult r = ws.run({missing, ws.out(), ws.bin()});
  expect_error_report(r, "Error: cannot read paths_file " + missing + "\n\nCaused by:\n    ",
                      " (os error 2)\n");
  EXPECT_FALSE(exists(ws.out()));

  r = ws.run({ws.bin(), ws.out(), ws.bin(), "1", ws.report_file()});
  expect_error_report(r, "Error: cannot read paths_file " + ws.bin() + "\n\nCaused by:\n    ",
                      ")\n");
  EXPECT_FALSE(exists(ws.out()));
  EXPECT_FALSE(exists(ws.report_file()));
  EXPECT_TRUE(ws.calls().empty());
}

TEST(LumidexErrors, PathsFileThatIsNotUtf8) {
  const std::string utf16 = std::string(
      "\xFF\xFE"
      "a\0.\0m\0o\0v\0\n\0",
      14);
  for (const std::string& bytes : {utf16, std::string("a.mov\n\xFF\n")}) {
    Workspace ws;
    ws.write_paths(bytes);
    const RunResult r = ws.run({ws.paths_file(), ws.out(), ws.bin()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: cannot read paths_file " + ws.paths_file() +
                         "\n\nCaused by:\n    stream did not contain valid UTF-8\n");
    EXPECT_FALSE(exists(ws.out()));
    EXPECT_TRUE(ws.calls().empty());
  }
}

TEST(LumidexErrors, OutputInAMissingFolderWritesNoReport) {
  Workspace ws;
  ws.write_paths(std::vector<std::string>{"a.mov"});
  const std::string out = ws.file({"missing", "out.json"});
  const RunResult r = ws.run({ws.paths_file(), out, ws.bin(), "8", ws.report_file()});
  expect_error_report(r, "Error: cannot write output " + out + "\n\nCaused by:\n    ", ")\n");
  EXPECT_FALSE(exists(ws.report_file()));
  EXPECT_FALSE(exists(ws.file({"missing"})));
}

TEST(LumidexErrors, ReportInAMissingFolderKeepsTheOutput) {
  Workspace ws;
  ws.write_paths(std::vector<std::string>{"a.mov"});
  const std::string rep = ws.file({"missing", "report.json"});
  const RunResult r = ws.run({ws.paths_file(), ws.out(), ws.bin(), "8", rep});
  expect_error_report(r, "Error: cannot write simulation report " + rep + "\n\nCaused by:\n    ",
                      ")\n");
  EXPECT_EQ(test_support::read_bytes(ws.out()), document({pattern("a.mov")}));
}

// A document goes only where nothing or a document is: swapped arguments,
// the paths file named twice (also under another name) or any other file end
// the run before a tool starts, and every file stays as it was.
TEST(LumidexErrors, DocumentsReplaceOnlyNothingOrADocument) {
  Workspace ws;
  ws.write_paths(std::vector<std::string>{"a.mov", "b.mov"});
  const std::string list_bytes = test_support::read_bytes(ws.paths_file());
  expect_silent_success(ws.run_standard());
  const std::string old_output = test_support::read_bytes(ws.out());
  const std::string photo = ws.file({"photo.jpg"});
  const std::string photo_bytes = "\xFF\xD8\xFF\xE0 not a document";
  test_support::write_bytes(photo, photo_bytes);
  const std::string list_again = ws.file({".", "paths.txt"});
  const std::string not_a_document = "\n\nCaused by:\n    not a lumidex document, left unchanged\n";
  const std::string the_paths_file = "\n\nCaused by:\n    it is the paths file, left unchanged\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"swapped",
       {ws.out(), ws.paths_file(), ws.bin()},
       "Error: cannot write output " + ws.paths_file() + not_a_document},
      {"output over the paths file",
       {ws.paths_file(), ws.paths_file(), ws.bin()},
       "Error: cannot write output " + ws.paths_file() + the_paths_file},
      {"output over the paths file by another name",
       {ws.paths_file(), list_again, ws.bin()},
       "Error: cannot write output " + list_again + the_paths_file},
      {"report over the paths file",
       {ws.paths_file(), ws.out(), ws.bin(), "8", ws.paths_file()},
       "Error: cannot write simulation report " + ws.paths_file() + the_paths_file},
      {"report over a photo",
       {ws.paths_file(), ws.out(), ws.bin(), "8", photo},
       "Error: cannot write simulation report " + photo + not_a_document},
  };
  const std::size_t calls_before = ws.calls().size();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = ws.run(c.args);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(test_support::read_bytes(ws.paths_file()), list_bytes);
    EXPECT_EQ(test_support::read_bytes(ws.out()), old_output);
    EXPECT_EQ(test_support::read_bytes(photo), photo_bytes);
    EXPECT_EQ(ws.calls().size(), calls_before);
  }
}

TEST(LumidexErrors, OutputAndReportOnTheSameFileLeaveTheReport) {
  Workspace ws;
  ws.write_paths(std::vector<std::string>{"a.mov", "b.mov"});
  expect_silent_success(ws.run({ws.paths_file(), ws.out(), ws.bin(), "8", ws.out()}));
  EXPECT_EQ(test_support::read_bytes(ws.out()), report(patterns({"a.mov", "b.mov"})));
}

}  // namespace
