/*
 * Checks that append_string adds a quoted JSON string to the end of a buffer, escaping the quote,
 * the backslash and the control characters below 0x20 while other bytes, including multi-byte
 * UTF-8, pass through unchanged.
 */
#include "common/json_text.h"

#include <cstdio>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

std::string escaped(std::string_view s) {
  std::string out;
  json_text::append_string(out, s);
  return out;
}

TEST(JsonText, EscapesOnlyQuoteBackslashAndControlCharacters) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(C:\clips\A001.mxf)", R"("C:\\clips\\A001.mxf")"},
      {R"(\\server\share\)", R"("\\\\server\\share\\")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"/a/b", R"("/a/b")"},  // the slash stays as it is
      {"\x7F", "\"\x7F\""},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80",
       "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""},
      {"\xE2\x80\xA8\xE2\x80\xA9", "\"\xE2\x80\xA8\xE2\x80\xA9\""},
      {"\xEF\xBB\xBF/x", "\"\xEF\xBB\xBF/x\""},
      {"<>&'", R"("<>&'")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(escaped(c.in), c.out) << c.in;
  }
}

TEST(JsonText, OtherControlCharactersUseLowerCaseUnicodeEscapes) {
  for (int b = 0; b < 0x20; ++b) {
    // These five have short escapes, which the table above covers; the remaining 27 values must
    // take the four-digit form.
    if (b == '\b' || b == '\t' || b == '\n' || b == '\f' || b == '\r') {
      continue;
    }
    // The longest text is two quotes, six escape characters and the terminator, 9 bytes in all.
    char expected[16];
    std::snprintf(expected, sizeof expected, "\"\\u%04x\"", b);
    EXPECT_EQ(escaped(std::string(1, static_cast<char>(b))), expected) << b;
  }
  // The length of 4 keeps the NUL inside the view; without it the view would end after "a".
  EXPECT_EQ(escaped(std::string_view("a\0b\x1F", 4)), R"("a\u0000b\u001f")");
}

TEST(JsonText, AppendsToExistingText) {
  std::string out = "[";
  json_text::append_string(out, "a");
  out += ",";
  json_text::append_string(out, "b");
  EXPECT_EQ(out, R"(["a","b")");
}

}  // namespace
