// Runs lumidex against the real MediaInfo and ExifTool on small JPEG files that
// the test makes with ImageMagick and tags with ExifTool.
//
// Arguments: <lumidex executable> <scripts/make_bin_dir.sh>

#include <chrono>
#include <filesystem>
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
  ASSERT_EQ(args.size(), 2u) << "usage: lumidex_tools_test <lumidex> <make_bin_dir.sh>";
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

}  // namespace
