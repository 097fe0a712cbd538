/*
 * Checks with one table that normalize_ymd searches free text for the first run of four, two and
 * two digits split by colons or hyphens, and returns it joined by hyphens, or nothing if there is
 * none.
 */
#include "lumidex/src/date_utils.h"

#include <gtest/gtest.h>

namespace lumidex {
namespace {

TEST(NormalizeYmd, Table) {
  struct Case {
    const char* raw;
    std::optional<std::string> expected;
  };
  // The pattern may start or end inside a longer number: "12024-05-17" matches from its second
  // digit. The values are not checked against a calendar, so 2024-13-45 passes. A near miss such
  // as 2024-0-17 does not stop the search, nor does an invalid byte such as FF before the date.
  const Case cases[] = {
      {"2024:05:17 10:22:33", "2024-05-17"},
      {"2024:05:17 10:22:33+02:00", "2024-05-17"},
      {"UTC 2024-05-17 10:22:33", "2024-05-17"},
      {"2024-05-17T10:22:33Z", "2024-05-17"},
      {"2024-05:17", "2024-05-17"},
      {"2024:05-17", "2024-05-17"},
      {"0000:00:00 00:00:00", "0000-00-00"},
      {"2024-13-45", "2024-13-45"},
      {" \t2024:05:17\xC2\xA0\xE3\x80\x80", "2024-05-17"},
      {"12024-05-17", "2024-05-17"},
      {"2024-05-170", "2024-05-17"},
      {"1:2024:05:17", "2024-05-17"},
      {"2024-05-17 and 2023-01-02", "2024-05-17"},
      {"x 2024-0-17 then 2023:01:02", "2023-01-02"},
      // Decimal digits of other scripts match and are kept as they are.
      {"\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-05-17",
       "\xEF\xBC\x92\xEF\xBC\x90\xEF\xBC\x92\xEF\xBC\x94-05-17"},
      {"\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4:\xD9\xA0\xD9\xA5:\xD9\xA1\xD9\xA7",
       "\xD9\xA2\xD9\xA0\xD9\xA2\xD9\xA4-\xD9\xA0\xD9\xA5-\xD9\xA1\xD9\xA7"},
      {"\xE0\xA5\xA8\xE0\xA5\xA6\xE0\xA5\xA8\xE0\xA5\xAA-05-17",
       "\xE0\xA5\xA8\xE0\xA5\xA6\xE0\xA5\xA8\xE0\xA5\xAA-05-17"},
      // Superscript two is a digit in name only (not Nd).
      {"202\xC2\xB2-05-17", std::nullopt},
      {"2024/05/17", std::nullopt},
      {"20240517", std::nullopt},
      {"2024-5-17", std::nullopt},
      {"24-05-17", std::nullopt},
      {"2024--05-17", std::nullopt},
      {"", std::nullopt},
      {" \t\xC2\xA0", std::nullopt},
      {"\xFF"
       "2024-05-17",
       "2024-05-17"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_ymd(c.raw), c.expected) << c.raw;
  }
}

}  // namespace
}  // namespace lumidex
