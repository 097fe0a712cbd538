// Runs lumidex against the real MediaInfo and ExifTool: on small JPEG files
// that the test makes with ImageMagick and tags with ExifTool, and on the
// media scripts/make-media.sh makes and fetches, where a run that keeps
// ExifTool running and gives MediaInfo several files at once must give the
// documents of a run that starts each tool for each file.
//
// Arguments: <lumidex executable> <scripts/make_bin_dir.sh>
//            <scripts/make-media.sh> <folder for the media>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform.h"
#include "tests/blackbox/expected_documents.h"
#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace expected_documents;

constexpr const char* kMediaInfo = "/usr/bin/mediainfo";
constexpr const char* kExifTool = "/usr/bin/exiftool";
constexpr const char* kConvert = "/usr/bin/convert";
constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

platform::ProcessResult run(const std::string& program, const std::vector<std::string>& args) {
  auto r = platform::run_process(program, args, std::chrono::minutes(5));
  if (!r) {
    ADD_FAILURE() << "cannot run " << program << ": " << r.error().text;
    platform::ProcessResult failed;
    failed.exit_code = -1;
    return failed;
  }
  return *r;
}

void run_ok(const std::string& program, const std::vector<std::string>& args) {
  const auto r = run(program, args);
  ASSERT_EQ(r.exit_code, 0) << program << " failed: " << r.err;
}

TEST(LumidexWithRealTools, ExifToolTagsComeBackAsFallbackRecords) {
  for (const char* tool : {kMediaInfo, kExifTool, kConvert}) {
    if (!fs::exists(tool)) {
      GTEST_SKIP() << tool << " is missing: install mediainfo, libimage-exiftool-perl and "
                   << "imagemagick (scripts/setup.sh --test)";
    }
  }
  const auto& args = test_support::program_args();
  ASSERT_GE(args.size(), 2u) << "usage: lumidex_tools_test <lumidex> <make_bin_dir.sh> ...";
  // Absolute, since lumidex later runs in another folder.
  const std::string lumidex = test_support::to_utf8(fs::absolute(args[0]));
  const std::string make_bin_dir = test_support::to_utf8(fs::absolute(args[1]));

  test_support::TempDir tmp;
  const std::string bin = tmp.file("bin");
  run_ok("/bin/bash", {make_bin_dir, bin});

  struct Media {
    std::string listed;  // as written to the paths file
    std::vector<std::string> tags;
    Rec record;
  };
  const std::string tagged = tmp.file("tagged.jpg");
  const std::string spaced = tmp.file("with spaces and \xC3\xBCmlaut.jpg");
  const std::string digits = tmp.file("digits.jpg");
  const std::string exponent = tmp.file("exponent.jpg");
  const std::string untagged = tmp.file("untagged.jpg");
  const std::vector<Media> media = {
      {tagged,
       {"-Make=Canon", "-Model=Canon EOS R5", "-SerialNumber=AB12cd34",
        "-DateTimeOriginal=2023:01:02 03:04:05"},
       fallback(tagged, "Canon", "Canon EOS R5", "2023-01-02", "AB12cd34")},
      {spaced,
       {"-Make=NIKON CORPORATION", "-Model=NIKON Z 8", "-SerialNumber=Z8-0042",
        "-DateTimeOriginal=2024:02:29 23:59:59"},
       fallback(spaced, "NIKON CORPORATION", "NIKON Z 8", "2024-02-29", "Z8-0042")},
      // ExifTool prints a serial of digits as a JSON number, which is not
      // taken as text: the serial stays empty.
      {digits,
       {"-Make=Canon", "-Model=Canon EOS 5D", "-SerialNumber=123456",
        "-DateTimeOriginal=2019:12:31 10:00:00"},
       fallback(digits, "Canon", "Canon EOS 5D", "2019-12-31", "")},
      // A serial of digits, "E" and digits comes as a JSON number beyond any
      // double's range; it must not cost the file its make and model.
      {exponent,
       {"-Make=Canon", "-Model=Canon EOS R6", "-SerialNumber=5E999",
        "-DateTimeOriginal=2021:03:04 05:06:07"},
       fallback(exponent, "Canon", "Canon EOS R6", "2021-03-04", "")},
      {"-dash.jpg",
       {"-Make=RICOH IMAGING COMPANY, LTD.", "-Model=RICOH GR III", "-SerialNumber=GR-77",
        "-DateTimeOriginal=2022:06:07 08:09:10"},
       fallback("-dash.jpg", "RICOH IMAGING COMPANY, LTD.", "RICOH GR III", "2022-06-07", "GR-77")},
      {untagged, {}, pattern(untagged)},
  };

  std::string list;
  std::vector<Rec> expected;
  for (const Media& m : media) {
    const std::string file = m.listed.starts_with("-") ? tmp.file(m.listed) : m.listed;
    run_ok(kConvert, {"-size", "16x16", "xc:red", file});
    if (!m.tags.empty()) {
      std::vector<std::string> tag_args = {"-q", "-overwrite_original"};
      tag_args.insert(tag_args.end(), m.tags.begin(), m.tags.end());
      tag_args.push_back(file);
      run_ok(kExifTool, tag_args);
    }
    list += m.listed + "\n";
    expected.push_back(m.record);
  }
  const std::string paths_file = tmp.file("paths.txt");
  const std::string out = tmp.file("out.json");
  test_support::write_bytes(paths_file, list);

  platform::ProcessResult r;
  test_support::DocumentFiles documents;
  documents.add("lumidex-output", out);
  {
    // The listed path "-dash.jpg" is relative, so lumidex runs in the folder
    // that holds it.
    test_support::CurrentFolder in_tmp(tmp.path());
    r = run(lumidex, {paths_file, out, bin, "2"});
  }
  documents.keep_written();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(test_support::read_bytes(out), document(expected));
}

// A tool in a bin_dir as a shell script: it notes how many arguments each
// start got in `log`, refuses what `refuse` (a shell test of "$@") asks for,
// and runs the real tool otherwise.
void write_wrapper(const std::string& path, const std::string& tool, const std::string& log,
                   const std::string& refuse) {
  test_support::write_bytes(
      path, "#!/bin/sh\necho $# >> '" + log + "'\n" + refuse + "\nexec " + tool + " \"$@\"\n");
  fs::permissions(test_support::from_utf8(path), fs::perms::owner_all);
}

// The starts a wrapper noted, by how many arguments each got.
std::vector<int> starts(const std::string& log) {
  std::vector<int> counts;
  std::string text = test_support::read_bytes(log);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    counts.push_back(std::stoi(text.substr(at, end - at)));
    at = end + 1;
  }
  return counts;
}

TEST(LumidexWithRealTools, KeptAndBatchedToolsGiveTheDocumentsOfAToolPerFile) {
  for (const char* tool : {kMediaInfo, kExifTool, kConvert, kFfmpeg}) {
    if (!fs::exists(tool)) {
      GTEST_SKIP() << tool << " is missing: install mediainfo, libimage-exiftool-perl, "
                   << "imagemagick and ffmpeg (scripts/setup.sh --test)";
    }
  }
  const auto& args = test_support::program_args();
  ASSERT_EQ(args.size(), 4u)
      << "usage: lumidex_tools_test <lumidex> <make_bin_dir.sh> <make-media.sh> <media folder>";
  const std::string media = test_support::to_utf8(fs::absolute(args[3]));
  run_ok("/bin/bash", {test_support::to_utf8(fs::absolute(args[2])), media});
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(test_support::from_utf8(media))) {
    if (entry.is_regular_file() && entry.path().filename() != ".complete") {
      files.push_back(test_support::to_utf8(entry.path()));
    }
  }
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 12u);

  test_support::TempDir tmp;
  const std::string paths_file = tmp.file("paths.txt");
  test_support::write_bytes(paths_file, test_support::lines(files));
  const std::string lumidex = test_support::to_utf8(fs::absolute(args[0]));
  struct Run {
    const char* name;
    const char* mediainfo_refuses;
    const char* exiftool_refuses;
  };
  std::map<std::string, std::string> documents;
  for (const Run& r :
       {Run{"kept", "", ""}, Run{"a tool per file", "[ $# -gt 2 ] && exit 1",
                                 "for a; do [ \"$a\" = -stay_open ] && exit 1; done"}}) {
    SCOPED_TRACE(r.name);
    const std::string bin = tmp.file(std::string(r.name) + " bin");
    fs::create_directory(test_support::from_utf8(bin));
    const std::string mediainfo_log = tmp.file(std::string(r.name) + " mediainfo.log");
    const std::string exiftool_log = tmp.file(std::string(r.name) + " exiftool.log");
    write_wrapper(bin + "/mediainfo.exe", kMediaInfo, mediainfo_log, r.mediainfo_refuses);
    write_wrapper(bin + "/probecore.exe", kExifTool, exiftool_log, r.exiftool_refuses);
    const std::string out = tmp.file(std::string(r.name) + " out.json");
    const std::string report = tmp.file(std::string(r.name) + " report.json");
    const auto result = run(lumidex, {paths_file, out, bin, "8", report});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(result.err, "");
    documents[std::string(r.name) + " output"] = test_support::read_bytes(out);
    documents[std::string(r.name) + " report"] = test_support::read_bytes(report);
    const std::vector<int> mediainfo_starts = starts(mediainfo_log);
    const std::vector<int> exiftool_starts = starts(exiftool_log);
    if (std::string_view(r.name) == "kept") {
      // Few starts: batches of MediaInfo, and a kept ExifTool per worker.
      EXPECT_LT(mediainfo_starts.size(), files.size() / 2);
      EXPECT_LE(exiftool_starts.size(), 8u);
    } else {
      EXPECT_GE(exiftool_starts.size(), files.size() / 2);
    }
  }
  EXPECT_EQ(documents["kept output"], documents["a tool per file output"]);
  EXPECT_EQ(documents["kept report"], documents["a tool per file report"]);
  // The media are of many kinds: most get an identity from ExifTool.
  EXPECT_NE(documents["kept output"].find("\"source\": \"exiftool\""), std::string::npos);
}

}  // namespace
