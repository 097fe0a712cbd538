/*
 * Exercises the text helpers: white space classification, trimming, splitting into words and path
 * lists, parsing of unsigned decimals, UTF-8 decoding and encoding, and the Unicode character
 * classes. Most tests walk a table of inputs and expected results, printing the failing row, so a
 * new case is usually just a new row. The two spacing arrays are shared by several tests, which
 * turn each character into bytes through the encoder under test; a fault in the encoder can
 * therefore show up as a failing trim.
 */
#include "common/text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The encoder appends to whatever the string holds, so starting from an empty one gives the bytes
// of this character alone.
std::string utf8(char32_t c) {
  std::string s;
  text::append_utf8(s, c);
  return s;
}

using Views = std::vector<std::string_view>;

// Keep this ascending and free of duplicates: the classification test compares it element by
// element with what an upward scan finds.
const char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                0x2029, 0x202F, 0x205F, 0x3000};

// Characters that look or behave like spacing but lack White_Space (some
// libraries count the information separators or U+180E / U+200B as spaces).
const char32_t kNotWhiteSpace[] = {0x00,   0x08,   0x0E,   0x1C,   0x1D,   0x1E,   0x1F,
                                   0x7F,   0x84,   0x86,   0x9F,   0xA1,   0x180E, 0x1FFF,
                                   0x200B, 0x200C, 0x200D, 0x2060, 0x2027, 0x202A, 0x202E,
                                   0x205E, 0x3164, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD};

TEST(WhiteSpace, ClassifiesExactlyTheWhiteSpaceProperty) {
  std::vector<char32_t> found;
  // The scan covers the whole code point range, surrogates included, so a character wrongly
  // accepted fails the comparison just as a missing one does.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (text::is_white_space(c)) {
      found.push_back(c);
    }
  }
  EXPECT_EQ(found, std::vector<char32_t>(std::begin(kWhiteSpace), std::end(kWhiteSpace)));
}

TEST(Trim, RemovesEveryWhiteSpaceCharacterAtBothEnds) {
  for (const char32_t c : kWhiteSpace) {
    const std::string ws = utf8(c);
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    // The white space between a and b must survive; only the ends are trimmed, and the doubled one
    // at the back shows that the trim repeats.
    EXPECT_EQ(text::trim(ws + "a" + ws + "b" + ws + ws), "a" + ws + "b");
    EXPECT_EQ(text::trim(ws), "");
  }
}

TEST(Trim, KeepsCharactersWithoutWhiteSpace) {
  for (const char32_t c : kNotWhiteSpace) {
    const std::string other = utf8(c);
    SCOPED_TRACE(static_cast<std::uint32_t>(c));
    // The plain space and tab outside are removed and the trim then stops at the other character,
    // which shows that it ran at both ends.
    EXPECT_EQ(text::trim(" " + other + "x" + other + "\t"), other + "x" + other);
  }
}

// A byte counts as white space only as part of a complete, valid character. A lone A0 is not
// U+00A0, whose encoding is C2 A0. In the last row the cut-off E3 80 in front stays, while the
// full E3 80 80 at the back is U+3000 and goes, together with the space before it.
TEST(Trim, InvalidBytesStopTheTrim) {
  const struct {
    std::string_view in;
    std::string_view out;
  } cases[] = {
      {"", ""},
      {" \xFF ", "\xFF"},
      // A truncated no-break space is not white space.
      {" a \xC2", "a \xC2"},
      {"\xC2 a ", "\xC2 a"},
      {"\xA0 a", "\xA0 a"},
      {"\xE3\x80 a \xE3\x80\x80", "\xE3\x80 a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::trim(c.in), c.out) << c.in;
  }
}

TEST(SplitWhiteSpace, SplitsAtRunsAndDropsEmptyWords) {
  // Some literals are written in pieces because a hex escape swallows every hex digit that
  // follows: without the break, the letter b after A0 would become part of the escape.
  const struct {
    std::string_view in;
    Views words;
  } cases[] = {
      {"", {}},
      {" \t\n ", {}},
      {"one", {"one"}},
      {"  one  two\t\tthree ", {"one", "two", "three"}},
      {"a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       {"a", "b", "c"}},
      {"a\xE2\x80\x8B"
       "b",
       {"a\xE2\x80\x8B"
        "b"}},
      {"\xFF x", {"\xFF", "x"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::split_white_space(c.in), c.words) << c.in;
  }
}

// Only a line feed ends a line. Each line is then trimmed, which also removes the carriage return
// of a CRLF ending, and dropped if nothing is left; order and duplicates are kept. So "/a\r/b\r"
// is one line that loses its last carriage return and keeps the inner one.
TEST(SplitPathsList, FollowsThePathsListRule) {
  const struct {
    // Printed on failure in place of the input, which often consists of characters that cannot be
    // seen.
    std::string_view name;
    std::string_view in;
    Views paths;
  } cases[] = {
      {"empty", "", {}},
      {"plain", "/a\n/b\n", {"/a", "/b"}},
      {"no final line feed", "/a\n/b", {"/a", "/b"}},
      {"crlf", "/a\r\n/b\r\n", {"/a", "/b"}},
      {"lone cr stays inside", "/a\r/b\r", {"/a\r/b"}},
      {"cr only, all white", "\r\r \r", {}},
      {"blank and white lines", "\n  \n\t\t\n/a\n\r\n \xC2\xA0 \n", {"/a"}},
      {"white space around paths", "  /a b  \n\xC2\xA0/c\xC2\xA0\r\n\t/d\t", {"/a b", "/c", "/d"}},
      {"bom stays", "\xEF\xBB\xBF/a\n/b", {"\xEF\xBB\xBF/a", "/b"}},
      {"bom alone is a path", "\xEF\xBB\xBF\n", {"\xEF\xBB\xBF"}},
      {"duplicates stay", "/a\n/a\n/a", {"/a", "/a", "/a"}},
      {"zero width space is not trimmed", "\xE2\x80\x8B/a\n", {"\xE2\x80\x8B/a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::split_paths_list(c.in), c.paths) << c.name;
  }
}

TEST(SplitPathsList, ViewsPointIntoTheText) {
  const std::string list = " /a \n/b";
  const auto paths = text::split_paths_list(list);
  // The lines below index into the result, so a wrong size has to end the test here.
  ASSERT_EQ(paths.size(), 2u);
  // In the list, byte 0 is the space that is trimmed, the first path starts at byte 1, the line
  // feed is byte 4 and the second path starts at byte 5. Being views into the list, the paths are
  // valid only as long as it lives unchanged.
  EXPECT_EQ(paths[0].data(), list.data() + 1);
  EXPECT_EQ(paths[1].data(), list.data() + 5);
}

TEST(ParseU64, AcceptsOnlyPlainUnsignedDecimals) {
  const struct {
    std::string_view in;
    // Empty means rejected, which keeps a failure apart from a valid 0. The overflow rows lie just
    // past the maximum: in wrapping 64-bit arithmetic 18446744073709551616 would come out as 0 and
    // 18446744073709551620 as 4, both looking like plausible results.
    std::optional<std::uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"4", 4},
      {"+4", 4},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"+18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"18446744073709551620", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"-4", std::nullopt},
      {"-0", std::nullopt},
      {"4x", std::nullopt},
      {"4.0", std::nullopt},
      {" 4", std::nullopt},
      {"4 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"++4", std::nullopt},
      {"0x10", std::nullopt},
      {"\xD9\xA4", std::nullopt},  // ARABIC-INDIC DIGIT FOUR
  };
  for (const auto& c : cases) {
    // The quotes make a leading or trailing space visible in the failure message.
    EXPECT_EQ(text::parse_u64(c.in), c.value) << '"' << c.in << '"';
  }
}

// One replacement per maximal invalid subpart, as in the Unicode standard's
// own examples (chapter 3, "U+FFFD substitution of maximal subparts").
TEST(Utf8, LossyConversionReplacesEachMaximalSubpart) {
  // U+FFFD in UTF-8, the replacement each bad sequence is expected to turn into.
  const std::string r = "\xEF\xBF\xBD";
  // How many replacements appear depends on how far a sequence could still have been valid. E2 82
  // is a proper start of a three-byte character, so cut short it gives one. After ED only 80 to 9F
  // may follow, so in ED A0 80 the ED fails alone and the two stray continuation bytes give one
  // each, three in total.
  const struct {
    std::string_view in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80",
       "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", r},
      {"a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
      {"\xC0\xAF", r + r},                  // overlong lead bytes are never valid
      {"\xE0\x80\xAF", r + r + r},          // overlong three-byte form
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF5\x80", r + r},
      {"\xFF", r},
      {"\xE2\x82", r},  // truncated at the end
      {"\xF0\x9F\x98", r},
      {"\xF0\x9F\x98"
       "x",
       r + "x"},
      {"\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {std::string_view("\0\x7F", 2), std::string("\0\x7F", 2)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::to_utf8_lossy(c.in), c.out) << c.in;
    // Text is valid exactly when the conversion leaves it unchanged. This holds for a genuine
    // U+FFFD in the input too, so finding that character in the output does not prove that the
    // input was bad.
    EXPECT_EQ(text::is_valid_utf8(c.in), text::to_utf8_lossy(c.in) == c.in) << c.in;
  }
}

// An invalid sequence decodes as U+FFFD like the character itself would, so
// only `valid` tells the two apart.
TEST(Utf8, DecodeOneGivesCharacterLengthAndValidity) {
  const struct {
    std::string_view in;
    char32_t c;
    // For an invalid sequence this is the size of the part to skip: E1 80 is a possible start and
    // counts 2, while E0 9F fails at its second byte and counts 1. Only empty input gives 0, so a
    // loop that advances by the length must stop at the end of the text itself.
    std::size_t length;
    bool valid;
  } cases[] = {
      {"A", U'A', 1, true},
      {"\x7F", 0x7F, 1, true},
      {"\xC2\x80", 0x80, 2, true},
      {"\xDF\xBF", 0x7FF, 2, true},
      {"\xE0\xA0\x80", 0x800, 3, true},
      {"\xED\x9F\xBF", 0xD7FF, 3, true},
      {"\xEE\x80\x80", 0xE000, 3, true},
      {"\xEF\xBF\xBD", 0xFFFD, 3, true},
      {"\xEF\xBF\xBF", 0xFFFF, 3, true},
      {"\xF0\x90\x80\x80", 0x10000, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC3\xA9rest", 0xE9, 2, true},
      {"", 0xFFFD, 0, false},
      {"\x80", 0xFFFD, 1, false},
      {"\xC2", 0xFFFD, 1, false},
      {"\xC2"
       "A",
       0xFFFD, 1, false},
      {"\xE0\x9F\x80", 0xFFFD, 1, false},
      {"\xE1\x80", 0xFFFD, 2, false},
      {"\xEF\xBF", 0xFFFD, 2, false},
      {"\xED\xA0\x80", 0xFFFD, 1, false},
      {"\xF0\x8F\x80\x80", 0xFFFD, 1, false},
      {"\xF1\x80\x80", 0xFFFD, 3, false},
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const text::Decoded d = text::decode_one(c.in);
    EXPECT_EQ(d.c, c.c) << c.in;
    EXPECT_EQ(d.length, c.length) << c.in;
    EXPECT_EQ(d.valid, c.valid) << c.in;
  }
}

TEST(Utf8, AppendRoundTripsThroughDecode) {
  // The values sit on both sides of each change in encoded length (7F and 80, 7FF and 800, FFFF
  // and 10000) and on both sides of the surrogate range, where an off-by-one error would show.
  for (const char32_t c : {0x00u, 0x41u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFEFFu,
                           0xFFFFu, 0x10000u, 0x1F600u, 0x10FFFFu}) {
    const std::string s = utf8(c);
    EXPECT_TRUE(text::is_valid_utf8(s)) << static_cast<std::uint32_t>(c);
    const text::Decoded d = text::decode_one(s);
    EXPECT_EQ(d.c, c);
    // Decoding reads just one character, so comparing with the full size proves that the encoder
    // added no further bytes.
    EXPECT_EQ(d.length, s.size());
  }
  // Values that have no UTF-8 form become U+FFFD rather than invalid bytes.
  EXPECT_EQ(utf8(0xD800), "\xEF\xBF\xBD");
  // The first value above the Unicode range.
  EXPECT_EQ(utf8(0x110000), "\xEF\xBF\xBD");
}

// The three properties are independent, so no column can be derived from another: U+200C extends a
// grapheme without being printable, and U+0300 does both. Several rows mark the ends of ranges,
// such as U+D7A3, the last Hangul syllable, next to the unassigned U+D7A4.
TEST(UnicodeClasses, MatchTheCharacterDatabase) {
  const struct {
    char32_t c;
    bool digit;
    bool extend;
    // Of the spaces in the table only U+0020 counts as printable; the others are false like the
    // controls, surrogates, private use and unassigned characters.
    bool printable;
  } cases[] = {
      {U' ', false, false, true},
      {U'0', true, false, true},
      {U'9', true, false, true},
      {U'a', false, false, true},
      {U'/', false, false, true},
      {U':', false, false, true},
      {0x00, false, false, false},
      {0x09, false, false, false},
      {0x7F, false, false, false},
      {0x85, false, false, false},
      {0xA0, false, false, false},    // Zs
      {0xAD, false, false, false},    // Cf
      {0xB2, false, false, true},     // superscript two is No, not Nd
      {0x0300, false, true, true},    // combining grave accent
      {0x0378, false, false, false},  // unassigned
      {0x0660, true, false, true},    // Arabic-Indic digit zero
      {0x0903, false, false, true},   // spacing mark: not Grapheme_Extend
      {0x0966, true, false, true},    // Devanagari digit zero
      {0x09BE, false, true, true},    // a spacing mark that is Grapheme_Extend
      {0x1680, false, false, false},  // Ogham space mark
      {0x200B, false, false, false},
      {0x200C, false, true, false},  // ZWNJ: Cf, yet Grapheme_Extend
      {0x200D, false, false, false},
      {0x2028, false, false, false},
      {0x2029, false, false, false},
      {0x2160, false, false, true},  // Roman numeral one is Nl
      {0x3000, false, false, false},
      {0x4E00, false, false, true},  // first of a <..., First>/<..., Last> range
      {0x9FFF, false, false, true},  // its last
      {0xAC00, false, false, true},
      {0xD7A3, false, false, true},
      {0xD7A4, false, false, false},
      {0xD800, false, false, false},  // Cs
      {0xE000, false, false, false},  // Co
      {0xFE0F, false, true, true},    // variation selector (Mn)
      {0xFEFF, false, false, false},
      {0xFF10, true, false, true},  // fullwidth digit zero
      {0xFF19, true, false, true},
      {0xFF9E, false, true, true},  // halfwidth voiced sound mark
      {0xFFFD, false, false, true},
      {0x1D7CE, true, false, true},  // mathematical bold digit zero
      {0x1D7FF, true, false, true},
      {0x20000, false, false, true},
      {0xE0001, false, false, false},
      {0xE0020, false, true, false},  // tag space: Cf and Grapheme_Extend
      {0xE0100, false, true, true},
      {0x10FFFF, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.c));
    EXPECT_EQ(text::is_decimal_digit(c.c), c.digit);
    EXPECT_EQ(text::is_grapheme_extend(c.c), c.extend);
    EXPECT_EQ(text::is_printable(c.c), c.printable);
  }
}

TEST(UnicodeClasses, EveryDecimalDigitRunHasTenValues) {
  // Nd characters come in blocks of ten, zero to nine; a table built from the
  // wrong column or with an off-by-one range end breaks that.
  char32_t c = 0;
  while (c <= 0x10FFFF) {
    if (!text::is_decimal_digit(c)) {
      ++c;
      continue;
    }
    char32_t end = c;
    // The range check comes first so that a run reaching the last code point ends there instead of
    // asking about values beyond Unicode.
    while (end <= 0x10FFFF && text::is_decimal_digit(end)) {
      ++end;
    }
    // The length is a multiple of ten rather than exactly ten because neighbouring blocks merge
    // into one run: the mathematical digits U+1D7CE to U+1D7FF are 50 values in a row.
    EXPECT_EQ((end - c) % 10, 0u) << std::hex << static_cast<std::uint32_t>(c);
    c = end;
  }
}

}  // namespace
