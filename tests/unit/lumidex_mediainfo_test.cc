/*
 * Checks the detector that asks a command-line tool for an XML report and reads a camera identity
 * from it. Three helpers are tested alone first: extract_tag cuts out the text of an element,
 * parse_sony_model maps a code in the camera attributes to a model name, and parse_serial picks a
 * serial from the same attributes. parse_report then joins them with the date rules, and gives
 * nothing without a known code. The last test covers a program that cannot be started.
 */
#include "lumidex/src/detectors/mediainfo_cli.h"

#include <gtest/gtest.h>

namespace lumidex::mediainfo_cli {
namespace {

TEST(MediaInfoCli, ArgumentsKeepThePathButGuardALeadingHyphen) {
  EXPECT_EQ(tool_arguments("D:\\clips\\A001.mxf"),
            (std::vector<std::string>{"--Output=XML", "D:\\clips\\A001.mxf"}));
  const auto args = tool_arguments("--Version");
  ASSERT_EQ(args.size(), 2u);
  EXPECT_EQ(args[0], "--Output=XML");
  // As an option look-alike, the path must get a prefix starting with a dot, while the path above
  // is passed on unchanged.
  EXPECT_EQ(args[1].front(), '.');
  EXPECT_TRUE(args[1].ends_with("--Version"));
}

TEST(ExtractTag, Table) {
  struct Case {
    const char* name;
    std::string report;
    std::optional<std::string> expected;
  };
  // The report is searched as text and not parsed as XML: the start tag must be exactly <T>, and
  // the value runs to the first </T> after it, even across a second <T>. Just &lt;, &gt; and &amp;
  // are decoded, in one pass, so &amp;lt; becomes &lt; and not "<". A blank value counts as
  // missing.
  const Case cases[] = {
      {"plain", "<a><T>value</T></a>", "value"},
      {"trimmed", "<T>\n  value \xC2\xA0</T>", "value"},
      {"inner space stays", "<T> a  b </T>", "a  b"},
      {"white space only", "<T> \t\n</T>", std::nullopt},
      {"empty", "<T></T>", std::nullopt},
      {"attributes are not the start tag", "<T x=\"1\">value</T>", std::nullopt},
      {"empty element", "<T/>", std::nullopt},
      {"case-sensitive", "<t>value</t>", std::nullopt},
      {"missing", "<U>value</U>", std::nullopt},
      {"missing end tag", "<T>value", std::nullopt},
      {"end tag before start tag only", "</T><T>value", std::nullopt},
      {"first occurrence", "<T>one</T><T>two</T>", "one"},
      {"first start tag even if it finds a later end", "<T>one<T>two</T>", "one<T>two"},
      {"escapes", "<T>&lt;a&gt; &amp; b</T>", "<a> & b"},
      {"no rescan of decoded text", "<T>&amp;lt;</T>", "&lt;"},
      {"other escapes stay", "<T>&quot;&#65;</T>", "&quot;&#65;"},
      {"longer name is another element", "<TT>x</TT><T>y</T>", "y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(extract_tag(c.report, "T"), c.expected) << c.name;
  }
}

TEST(ParseSonyModel, Table) {
  struct Case {
    const char* attributes;
    std::optional<std::string> expected;
  };
  // A code is found anywhere in the text, even inside a longer word such as MPC-36105, and ASCII
  // case is ignored. With two codes present, their position does not decide: MPC-2610 wins
  // although it stands second. The fullwidth m (EF BD 8D) is not treated as an ASCII m.
  const Case cases[] = {
      {"MPC-2610 V1.0 12345", "BURANO"},
      {"xx MPC-3610 yy", "VENICE 1"},
      {"MPC-3628", "VENICE 2"},
      {"MPC-3620", "VENICE 2"},
      {"mpc-3610", "VENICE 1"},
      {"Mpc-3610", "VENICE 1"},
      {"MPC-3610 MPC-2610", "BURANO"},
      {"MPC-36105", "VENICE 1"},
      {"XMPC-3620X", "VENICE 2"},
      {"MPC 3610", std::nullopt},
      {"MPC-3611", std::nullopt},
      {"\xEF\xBD\x8D"
       "pc-3610",
       std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_sony_model(c.attributes), c.expected) << c.attributes;
  }
}

TEST(ParseSerial, Table) {
  struct Case {
    const char* attributes;
    std::string expected;
  };
  // The result is the last word that qualifies, in upper case. A word needs at least four
  // characters, all ASCII letters, digits, hyphens or underscores, and must not begin with VERSION
  // in any case. In "MPC-3610 v1.00 a:b" the dot and the colon rule out the last two words, so the
  // code itself is returned. An em space (E2 80 83) separates words too.
  const Case cases[] = {
      {"MPC-3610 0123456 Version3.0", "0123456"},
      {"MPC-3610 0123456 VERSION", "0123456"},
      {"MPC-3610 0123456 version-2", "0123456"},
      {"MPC-3610 v1.00 a:b", "MPC-3610"},
      {"MPC-3610 ab12cd34", "AB12CD34"},
      {"MPC-3610 serial_no-1", "SERIAL_NO-1"},
      {"abc de 1.2 x/y", ""},
      {"1234 abc", "1234"},
      {"caf\xC3\xA9s", ""},
      {"", ""},
      {" \t\xC2\xA0 ", ""},
      {"ABCD\xE2\x80\x83"
       "EFGH",
       "EFGH"},
      // Long s and dotless i upper-case to S and I, so these are version marks.
      {"SERIAL1 ver\xC5\xBFion2", "SERIAL1"},
      {"SERIAL1 VERS\xC4\xB1ON", "SERIAL1"},
      // Sharp s upper-cases to SS, which cannot form the mark; the word has a
      // non-ASCII letter, so it is no serial either.
      {"SERIAL1 VER\xC3\x9FION", "SERIAL1"},
      {"SERIAL1 VERSIO", "VERSIO"},
      {"SERIAL1 XVERSION", "XVERSION"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_serial(c.attributes), c.expected) << c.attributes;
  }
}

TEST(ParseReport, Table) {
  struct Case {
    const char* name;
    int exit_code;
    std::string out;
    // model|date|serial, or "" for nothing.
    std::string expected;
  };
  // From these attributes Version1.0 is passed over as a version mark, so the serial is 0012345,
  // with its leading zeros kept.
  const std::string attrs =
      "<CameraAttributes_FirstFrame>MPC-3610 V3.0 0012345 Version1.0"
      "</CameraAttributes_FirstFrame>";
  // A non-blank recorded date shuts out the encoded one even if no date can be read from it, so
  // "soon" gives NO_DATE. In the last row the stray bytes become replacement characters and cannot
  // form a serial, which leaves the code MPC-2610 as the last usable word.
  const Case cases[] = {
      {"recorded date wins", 0,
       "<MediaInfo><File>" + attrs +
           "<Recorded_Date>2024-05-17 10:00:00</Recorded_Date>"
           "<Encoded_Date>UTC 2020-01-01</Encoded_Date></File></MediaInfo>",
       "VENICE 1|2024-05-17|0012345"},
      {"encoded date with a UTC prefix", 0,
       attrs + "<Encoded_Date>UTC 2023-02-03 04:05:06</Encoded_Date>",
       "VENICE 1|2023-02-03|0012345"},
      {"blank recorded date lets the encoded date in", 0,
       attrs + "<Recorded_Date>  </Recorded_Date><Encoded_Date>2023-02-03</Encoded_Date>",
       "VENICE 1|2023-02-03|0012345"},
      {"recorded date without a date still wins", 0,
       attrs + "<Recorded_Date>soon</Recorded_Date><Encoded_Date>2023-02-03</Encoded_Date>",
       "VENICE 1|NO_DATE|0012345"},
      {"no date", 0, attrs, "VENICE 1|NO_DATE|0012345"},
      {"non-zero exit", 1, attrs + "<Recorded_Date>2024-05-17</Recorded_Date>", ""},
      {"empty output", 0, "", ""},
      {"no camera attributes", 0, "<Recorded_Date>2024-05-17</Recorded_Date>", ""},
      {"unknown code", 0, "<CameraAttributes_FirstFrame>MPC-9999</CameraAttributes_FirstFrame>",
       ""},
      {"invalid UTF-8 is searched as replacement characters", 0,
       "\xFF<CameraAttributes_FirstFrame>\xC3 mpc-2610 \xFE</CameraAttributes_FirstFrame>",
       "BURANO|NO_DATE|MPC-2610"},
  };
  for (const Case& c : cases) {
    const auto id = parse_report(c.exit_code, c.out, "-a.mxf");
    if (c.expected.empty()) {
      EXPECT_FALSE(id.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(id.has_value()) << c.name;
    EXPECT_EQ(id->model + "|" + id->date_ymd + "|" + id->instance_id, c.expected) << c.name;
    // The identity keeps the path as it was given; the guard against a leading hyphen affects just
    // the tool's arguments.
    EXPECT_EQ(id->path, "-a.mxf");
    // None of the reports names the brand; it follows from the matched code.
    EXPECT_EQ(id->brand, "Sony");
    EXPECT_EQ(id->source, IdentitySource::mediainfo);
    // Identities from this tool are Certified, while those read from the JSON answers of the other
    // detector are Fallback.
    EXPECT_EQ(id->status, IdentityStatus::Certified);
  }
}

TEST(MediaInfoCli, MissingProgramIsAnError) {
  const DetectOutcome outcome = detect("a.mxf", "/nonexistent-folder/mediainfo.exe");
  // The failure to start must arrive as an error with a text, so that it can be told from a report
  // without a camera.
  ASSERT_FALSE(outcome.has_value());
  EXPECT_FALSE(outcome.error().text.empty());
}

}  // namespace
}  // namespace lumidex::mediainfo_cli
