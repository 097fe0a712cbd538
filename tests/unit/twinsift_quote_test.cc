#include "twinsift/src/quote.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace twinsift {
namespace {

TEST(QuotePath, EscapesLikeMessagesShowPaths) {
  struct Row {
    std::string path;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"C:\\data\\list.txt", "\"C:\\\\data\\\\list.txt\""},
      {"/plain/path.txt", "\"/plain/path.txt\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"it's", "\"it's\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"e\xCC\x81", "\"e\\u{301}\""},  // U+0301 combining acute accent
      {"a\xE2\x80\x8B"
       "b",
       "\"a\\u{200b}b\""},          // U+200B zero width space
      {"\xC2\x85", "\"\\u{85}\""},  // U+0085 next line
      {"\xC2\xA0", "\"\\u{a0}\""},  // U+00A0 no-break space
      {"\x01\x7f", "\"\\u{1}\\u{7f}\""},
      {"a b", "\"a b\""},
      // A U+FFFD of the path is its own text; an invalid sequence shows as the
      // U+FFFD that stands for it in the path's text, one per maximal subpart.
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},
      {"a\xFF"
       "b",
       "\"a\xEF\xBF\xBD"
       "b\""},
      {"\xEF\xBF", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xEF\xBF\xBD\xC3", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"", "\"\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(quote_path(row.path), row.expected) << row.expected;
  }
}

}  // namespace
}  // namespace twinsift
