#include "lumidex/src/orchestrator.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

MediaIdentity found(const std::string& path, IdentitySource source) {
  return MediaIdentity{.path = path,
                       .brand = "B",
                       .model = "M",
                       .date_ymd = "NO_DATE",
                       .source = source,
                       .status = source == IdentitySource::mediainfo ? IdentityStatus::Certified
                                                                     : IdentityStatus::Fallback,
                       .instance_id = ""};
}

enum class Answer { identity, nothing, error };

// A detector that answers as told and logs which executable it was run with.
ToolDetector fake(Answer answer, IdentitySource source, std::vector<std::string>& log) {
  return [answer, source, &log](const std::string& path, const std::string& exe) -> DetectOutcome {
    log.push_back(exe);
    switch (answer) {
      case Answer::identity:
        return found(path, source);
      case Answer::nothing:
        return std::nullopt;
      case Answer::error:
        break;
    }
    return tl::unexpected(platform::OsError{2, "No such file or directory (os error 2)"});
  };
}

TEST(Recognize, ChainOrderAndShortCuts) {
  struct Case {
    Answer mediainfo;
    Answer exiftool;
    std::vector<std::string> runs;
    // The source of the result, or nothing for an error.
    std::optional<IdentitySource> result;
  };
  const Case cases[] = {
      {Answer::identity, Answer::identity, {"mi"}, IdentitySource::mediainfo},
      {Answer::error, Answer::identity, {"mi"}, std::nullopt},
      {Answer::nothing, Answer::identity, {"mi", "et"}, IdentitySource::exiftool},
      {Answer::nothing, Answer::error, {"mi", "et"}, std::nullopt},
      {Answer::nothing, Answer::nothing, {"mi", "et"}, IdentitySource::pattern},
  };
  for (const Case& c : cases) {
    std::vector<std::string> log;
    const auto result =
        recognize("C:\\a.mp4", "mi", "et", fake(c.mediainfo, IdentitySource::mediainfo, log),
                  fake(c.exiftool, IdentitySource::exiftool, log));
    EXPECT_EQ(log, c.runs);
    if (!c.result) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().tool, c.runs.back());
      EXPECT_EQ(result.error().error.code, 2);
      continue;
    }
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->source, *c.result);
    EXPECT_EQ(result->path, "C:\\a.mp4");
    if (*c.result == IdentitySource::pattern) {
      EXPECT_EQ(*result, MediaIdentity::unknown("C:\\a.mp4"));
    }
  }
}

TEST(IdentifyFile, MissingToolsGiveTheUnknownRecordAndTheToolThatFailed) {
  const Identified identified = identify_file("-x.mp4", "/nonexistent-folder/mediainfo.exe",
                                              "/nonexistent-folder/probecore.exe");
  EXPECT_EQ(identified.identity, MediaIdentity::unknown("-x.mp4"));
  ASSERT_TRUE(identified.failure);
  EXPECT_EQ(identified.failure->tool, "/nonexistent-folder/mediainfo.exe");
}

}  // namespace
}  // namespace lumidex
