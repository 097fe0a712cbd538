#include "lumidex/src/models.h"

#include <gtest/gtest.h>

#include "lumidex/src/detectors/pattern_fallback.h"

namespace lumidex {
namespace {

MediaIdentity sample(std::string path) {
  return MediaIdentity{.path = std::move(path),
                       .brand = "Canon",
                       .model = "EOS R5",
                       .date_ymd = "2024-05-17",
                       .source = IdentitySource::exiftool,
                       .status = IdentityStatus::Fallback,
                       .instance_id = "0123"};
}

TEST(MediaIdentity, UnknownAndPatternFallbackAreTheSameRecord) {
  const MediaIdentity id = MediaIdentity::unknown("C:\\a.mp4");
  EXPECT_EQ(id.path, "C:\\a.mp4");
  EXPECT_EQ(id.brand, "Unknown");
  EXPECT_EQ(id.model, "Unknown");
  EXPECT_EQ(id.date_ymd, "NO_DATE");
  EXPECT_EQ(id.source, IdentitySource::pattern);
  EXPECT_EQ(id.status, IdentityStatus::Pattern);
  EXPECT_EQ(id.instance_id, "");
  // Whole-record equality ties detect() to unknown(), so a default changed in only one of them
  // fails for this path.
  EXPECT_EQ(pattern_fallback::detect("C:\\a.mp4"), id);
}

TEST(OutputDocument, EmptyListIsTwoBrackets) {
  EXPECT_EQ(document_text<MediaIdentity>({}), "[]");
}

TEST(OutputDocument, OneUnknownRecordIsNineLines) {
  // Each separator is one backslash in memory, two in the document after escaping, and four in the
  // expected C++ literal.
  EXPECT_EQ(document_text<MediaIdentity>({MediaIdentity::unknown("C:\\media\\clip.mp4")}),
            "[\n"
            "  {\n"
            "    \"path\": \"C:\\\\media\\\\clip.mp4\",\n"
            "    \"brand\": \"Unknown\",\n"
            "    \"model\": \"Unknown\",\n"
            "    \"date_ymd\": \"NO_DATE\",\n"
            "    \"source\": \"pattern\",\n"
            "    \"status\": \"Pattern\",\n"
            "    \"instance_id\": \"\"\n"
            "  }\n"
            "]");
}

TEST(OutputDocument, TwoRecordsAreSeparatedByACommaAfterTheBrace) {
  // Positional values must follow the member order. Brand and model are both strings, so swapping
  // them would still compile.
  MediaIdentity certified{
      "b",   "Sony", "VENICE 2", "2023-01-02", IdentitySource::mediainfo, IdentityStatus::Certified,
      "AB12"};
  EXPECT_EQ(document_text<MediaIdentity>({sample("a"), certified}),
            "[\n"
            "  {\n"
            "    \"path\": \"a\",\n"
            "    \"brand\": \"Canon\",\n"
            "    \"model\": \"EOS R5\",\n"
            "    \"date_ymd\": \"2024-05-17\",\n"
            "    \"source\": \"exiftool\",\n"
            "    \"status\": \"Fallback\",\n"
            "    \"instance_id\": \"0123\"\n"
            "  },\n"
            "  {\n"
            "    \"path\": \"b\",\n"
            "    \"brand\": \"Sony\",\n"
            "    \"model\": \"VENICE 2\",\n"
            "    \"date_ymd\": \"2023-01-02\",\n"
            "    \"source\": \"mediainfo\",\n"
            "    \"status\": \"Certified\",\n"
            "    \"instance_id\": \"AB12\"\n"
            "  }\n"
            "]");
}

TEST(OutputDocument, EscapesOnlyQuoteBackslashAndControls) {
  struct Case {
    std::string model;
    std::string written;
  };
  // The NUL row passes a length because a plain literal would end at the NUL and give an empty
  // string. The last row holds multi-byte UTF-8, a slash and 0x7F, which must come out unchanged.
  const Case cases[] = {
      {"a\tb", "a\\tb"},
      {"a\nb", "a\\nb"},
      {"\b\f\r", "\\b\\f\\r"},
      {"x\x1By", "x\\u001by"},
      {std::string("\0", 1), "\\u0000"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"back\\slash", "back\\\\slash"},
      {"Caf\xC3\xA9 \xE6\x97\xA5/\x7F", "Caf\xC3\xA9 \xE6\x97\xA5/\x7F"},
  };
  for (const Case& c : cases) {
    MediaIdentity id = sample("p");
    id.model = c.model;
    const std::string text = document_text<MediaIdentity>({id});
    // The leading newline and the trailing comma tie the match to one whole line, so stray
    // characters around the value fail too.
    EXPECT_NE(text.find("\n    \"model\": \"" + c.written + "\",\n"), std::string::npos)
        << c.written << "\n"
        << text;
  }
}

// Only nothing or a document (also one cut short) may be replaced; a paths
// list never, even when its first path begins with a bracket.
TEST(OutputDocument, ReplaceableOnlyByTheLookOfADocument) {
  const struct {
    std::string head;
    bool replaceable;
  } cases[] = {
      {"", true},
      {" \r\n\t", true},
      {"[]", true},
      {"[", true},
      {"[\n  {\n    \"path\": \"a.mov\",\n    \"bra", true},
      {"\xEF\xBB\xBF [ {", true},
      {document_text<MediaIdentity>({sample("a")}), true},
      {"a.mov\nb.mov\n", false},
      {"[2024] holiday/IMG_0001.JPG\n", false},
      {"[\"a\"]", false},
      {"{}", false},
      {"\xEF\xBB", false},
      {"\xFF\xD8\xFF\xE0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceable_by_document(c.head), c.replaceable) << c.head;
  }
}

}  // namespace
}  // namespace lumidex
