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
      {"", "\"\""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(quote_path(row.path), row.expected) << row.expected;
  }
}

}  // namespace
}  // namespace twinsift
