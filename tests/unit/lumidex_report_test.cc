/*
 * Checks how identity records become report rows and how those rows are written as text. The first
 * test feeds records to build_simulation_report and compares whole rows; the second builds rows by
 * hand and compares the document, so a failure points to either the conversion or the layout.
 */
#include "lumidex/src/report.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

TEST(SimulationReport, RowsFollowRecordsAndLeaveOutTheSerial) {
  // The paths run b, a, c, so a report that sorted its rows would fail. Two records carry a
  // serial, which has no column in the expected rows.
  const std::vector<MediaIdentity> ids = {
      {"b.mxf", "Sony", "BURANO", "2024-01-02", IdentitySource::mediainfo,
       IdentityStatus::Certified, "SERIAL1"},
      MediaIdentity::unknown("a.mp4"),
      {"c.jpg", "Canon", "Unknown", "NO_DATE", IdentitySource::exiftool, IdentityStatus::Fallback,
       "SERIAL2"},
  };
  // Values go in as path, status, make, model, date, source; status comes second here, while in
  // the identity record it follows source.
  const std::vector<SimulationReportRow> expected = {
      {"b.mxf", "Certified", "Sony", "BURANO", "2024-01-02", "mediainfo"},
      {"a.mp4", "Pattern", "Unknown", "Unknown", "NO_DATE", "pattern"},
      {"c.jpg", "Fallback", "Canon", "Unknown", "NO_DATE", "exiftool"},
  };
  EXPECT_EQ(build_simulation_report(ids), expected);
  EXPECT_TRUE(build_simulation_report({}).empty());
}

TEST(SimulationReport, DocumentLayout) {
  EXPECT_EQ(document_text<SimulationReportRow>({}), "[]");
  // The path holds a backslash, a tab, a quote, the control 0x1B and a two-byte UTF-8 character;
  // all but the last are escaped.
  EXPECT_EQ(document_text<SimulationReportRow>(
                {{"a\\b\t\"\x1B\xC3\xA9", "Pattern", "Unknown", "Unknown", "NO_DATE", "pattern"}}),
            "[\n"
            "  {\n"
            "    \"path\": \"a\\\\b\\t\\\"\\u001b\xC3\xA9\",\n"
            "    \"status\": \"Pattern\",\n"
            "    \"found_make\": \"Unknown\",\n"
            "    \"found_model\": \"Unknown\",\n"
            "    \"found_date\": \"NO_DATE\",\n"
            "    \"source\": \"pattern\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(document_text<SimulationReportRow>(
                {{"x", "Certified", "Sony", "VENICE 1", "2024-01-02", "mediainfo"},
                 {"y", "Fallback", "Canon", "R5", "NO_DATE", "exiftool"}}),
            "[\n"
            "  {\n"
            "    \"path\": \"x\",\n"
            "    \"status\": \"Certified\",\n"
            "    \"found_make\": \"Sony\",\n"
            "    \"found_model\": \"VENICE 1\",\n"
            "    \"found_date\": \"2024-01-02\",\n"
            "    \"source\": \"mediainfo\"\n"
            "  },\n"
            "  {\n"
            "    \"path\": \"y\",\n"
            "    \"status\": \"Fallback\",\n"
            "    \"found_make\": \"Canon\",\n"
            "    \"found_model\": \"R5\",\n"
            "    \"found_date\": \"NO_DATE\",\n"
            "    \"source\": \"exiftool\"\n"
            "  }\n"
            "]");
}

}  // namespace
}  // namespace lumidex
