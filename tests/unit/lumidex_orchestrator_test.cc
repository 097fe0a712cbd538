#include "lumidex/src/orchestrator.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumidex {
namespace {

// Status is derived from source: mediainfo gives Certified, any other source gives Fallback.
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
  // The log is captured by reference, so it must outlive the returned detector; answer and source
  // are copied because they end with this call.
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

TEST(IdentifyFiles, MissingToolsGiveTheUnknownRecordAndTheToolThatFailed) {
  ExifToolPool exiftool("/nonexistent-folder/probecore.exe", 1);
  Tools tools{"/nonexistent-folder/mediainfo.exe", exiftool};
  int done = 0;
  const std::vector<std::string> paths = {"-x.mp4", "y.mp4"};
  const std::vector<Identified> identified = identify_files(paths, tools, [&] { ++done; });
  ASSERT_EQ(identified.size(), 2u);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    EXPECT_EQ(identified[i].identity, MediaIdentity::unknown(paths[i]));
    ASSERT_TRUE(identified[i].failure);
    EXPECT_EQ(identified[i].failure->tool, "/nonexistent-folder/mediainfo.exe");
  }
  EXPECT_EQ(done, 2);
}

// Twice as many runs as workers where the list allows, none longer than a
// batch; the runs cover the list in order.
TEST(PlanRuns, TwiceTheWorkersOfAtMostABatchEach) {
  const struct {
    std::size_t count;
    std::uint64_t workers;
    std::vector<std::size_t> starts;
  } cases[] = {
      {0, 8, {}},
      {1, 8, {0}},
      {5, 8, {0, 1, 2, 3, 4}},
      {16, 8, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      {40, 8, {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33, 36, 39}},
      {100, 2, {0, 24, 48, 72, 96}},
      {6, UINT64_MAX, {0, 1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plan_runs(c.count, c.workers), c.starts) << c.count << " files, " << c.workers;
  }
}

}  // namespace
}  // namespace lumidex
