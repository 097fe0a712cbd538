/*
 * Checks a pull-style JSON reader by flattening its token stream into a string of words and
 * comparing that with the expected words. The accept and reject tables read each document whole
 * from a string_view and again through a callback that refills the reader's buffer in small
 * pieces; both ways must give the same words. Other tests call next(), text() and skip() directly
 * to pin what happens when the source fails, adds nothing or nests deeply. The last test covers
 * the conversion of number text by plain_u64.
 */
#include "common/json_reader.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace json_reader {
namespace {

// The tokens of a whole document, one word each ("k:" key, "s:" string, "n:"
// number), or "error" when the reader rejects it anywhere.
std::string tokens_of(Reader& reader) {
  // Words collected before an error are dropped, so "[1,]" gives "error" and not "[ n:1 error".
  // The loop leaves only on End or Error, so it relies on the reader reaching one of them.
  std::string out;
  for (;;) {
    const Token t = reader.next();
    if (t == Token::Error) {
      return "error";
    }
    if (t == Token::End) {
      return out;
    }
    // The separator goes before each word except the first, so "[1]" becomes "[ n:1 ]" with no
    // space at the end.
    if (!out.empty()) {
      out += ' ';
    }
    switch (t) {
      case Token::BeginObject:
        out += '{';
        break;
      case Token::EndObject:
        out += '}';
        break;
      case Token::BeginArray:
        out += '[';
        break;
      case Token::EndArray:
        out += ']';
        break;
      case Token::Key:
        out += "k:" + std::string(reader.text());
        break;
      case Token::String:
        out += "s:" + std::string(reader.text());
        break;
      case Token::Number:
        out += "n:" + std::string(reader.text());
        break;
      case Token::True:
        out += "true";
        break;
      case Token::False:
        out += "false";
        break;
      case Token::Null:
        out += "null";
        break;
      default:
        break;
    }
  }
}

std::string tokens(std::string_view doc) {
  Reader reader(doc);
  return tokens_of(reader);
}

// The same document handed over in pieces of `piece` bytes.
std::string tokens_in_pieces(std::string_view doc, std::size_t piece) {
  std::size_t given = 0;
  // The lambda is mutable because it advances its own copy of given; the variable outside stays 0.
  // A five-byte document in pieces of 2 arrives as 2, 2 and 1 bytes, and the fourth call answers
  // End.
  Reader reader([doc, piece, given](std::string& buffer) mutable {
    if (given == doc.size()) {
      return Piece::End;
    }
    const std::string_view next = doc.substr(given, piece);
    buffer.append(next);
    given += next.size();
    return Piece::More;
  });
  return tokens_of(reader);
}

// Every document reads the same whole and in pieces of any size, however a
// token, an escape or a character is cut.
void expect_same_in_pieces(std::string_view doc, const std::string& expected) {
  // Size 1 cuts between all bytes, so it splits each escape and each multi-byte character; the
  // other sizes shift the cuts to different places within them. A document of up to 7 bytes
  // arrives in one piece at size 7.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}}) {
    EXPECT_EQ(tokens_in_pieces(doc, piece), expected) << doc << " in pieces of " << piece;
  }
}

TEST(JsonReader, AcceptsJson) {
  struct Row {
    std::string doc;
    std::string expected;
  };
  // Numbers are expected exactly as spelled, so 5E999 is never converted to a double. The row with
  // the NUL passes a length of 9 because a string built from a bare literal would stop after "[
  // s:a".
  const std::vector<Row> rows = {
      {"[]", "[ ]"},
      {"{}", "{ }"},
      {" \t\r\n[ 1 , \"a\" ]\n ", "[ n:1 s:a ]"},
      {R"({"a":{"b":[true,false,null]},"c":"d"})", "{ k:a { k:b [ true false null ] } k:c s:d }"},
      {"0", "n:0"},
      {"\"top\"", "s:top"},
      // Numbers of any size and precision are valid JSON.
      {"[5E999,-1e-400,1e400,0.5,-0,123456789012345678901234567890]",
       "[ n:5E999 n:-1e-400 n:1e400 n:0.5 n:-0 n:123456789012345678901234567890 ]"},
      {R"(["\"\\\/\b\f\n\r\t"])", "[ s:\"\\/\b\f\n\r\t ]"},
      {R"(["\u00e9\u20AC\ud83d\ude00"])", "[ s:\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80 ]"},
      {R"(["a\u0000b"])", std::string("[ s:a\0b ]", 9)},
      {"[\"\xC3\xA9\xF0\x9F\x98\x80\x7F\"]", "[ s:\xC3\xA9\xF0\x9F\x98\x80\x7F ]"},
      // A repeated key is reported twice; what it means is the caller's choice.
      {R"({"a":1,"a":2})", "{ k:a n:1 k:a n:2 }"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(tokens(row.doc), row.expected) << row.doc;
    expect_same_in_pieces(row.doc, row.expected);
  }
}

TEST(JsonReader, RejectsEverythingElse) {
  // Among the byte rows, C0 AF is an overlong slash, ED A0 80 encodes a surrogate and a lone C3
  // lacks its second byte, so none of them is valid UTF-8.
  const std::vector<std::string> docs = {
      "",
      " ",
      "[",
      "[1,]",
      "[,1]",
      "{\"a\"}",
      "{\"a\":}",
      "{\"a\":1,}",
      "{a:1}",
      "{'a':1}",
      "[1 2]",
      "[1]]",
      "[1]x",
      "[1][2]",
      std::string("[1]\0", 4),
      std::string("[1]\0junk", 8),
      "\xEF\xBB\xBF[1]",
      "[01]",
      "[1.]",
      "[.5]",
      "[1e]",
      "[+1]",
      "[--1]",
      "[NaN]",
      "[Infinity]",
      "[tru]",
      "[True]",
      "[nul]",
      "[\"a]",
      "[\"a\nb\"]",
      std::string("[\"a\0b\"]", 6),
      "[\"\\x\"]",
      "[\"\\u12\"]",
      "[\"\\u12G4\"]",
      "[\"\\ud800\"]",
      "[\"\\ud800x\"]",
      "[\"\\ud800\\u0041\"]",
      "[\"\\udc00\"]",
      "[\"\xFF\"]",
      "[\"\xC0\xAF\"]",
      "[\"\xED\xA0\x80\"]",
      "[\"\xC3\"]",
      "[\xC3\xA9]",
      "\f[]",
  };
  for (const std::string& doc : docs) {
    EXPECT_EQ(tokens(doc), "error") << doc;
    expect_same_in_pieces(doc, "error");
  }
}

TEST(JsonReader, ASourceThatFailsMakesTheDocumentUnusable) {
  int calls = 0;
  Reader reader([&calls](std::string& buffer) {
    // The trailing 2 could still grow into 25, so the reader must ask for more before it can
    // report it. The failure then shows up in place of that number.
    if (calls++ == 0) {
      buffer.append("[1,2");
      return Piece::More;
    }
    return Piece::Failed;
  });
  EXPECT_EQ(reader.next(), Token::BeginArray);
  EXPECT_EQ(reader.next(), Token::Number);
  EXPECT_EQ(reader.next(), Token::Error);
  // The error is lasting: a further call repeats it and does not resume.
  EXPECT_EQ(reader.next(), Token::Error);
}

// A piece that adds nothing ends the document, as End would: a complete
// value reads as it does whole, a cut one is an error, and the source is not
// asked again.
TEST(JsonReader, AnEmptyMoreEndsTheDocument) {
  for (const std::string text : {"[1]", "[1", "{\"a\":"}) {
    int calls = 0;
    Reader reader([&calls, text](std::string& buffer) {
      if (calls++ == 0) {
        buffer.append(text);
      }
      return Piece::More;
    });
    // The expected words come from reading the same text whole, so "[1]" must give "[ n:1 ]" and
    // the two cut texts "error".
    EXPECT_EQ(tokens_of(reader), tokens(text)) << text;
    EXPECT_EQ(calls, 2) << text;
  }
}

TEST(JsonReader, SkipPassesOverNestedValues) {
  Reader reader(R"([{"x":[1,{"y":[[]]}],"z":2},"after"])");
  ASSERT_EQ(reader.next(), Token::BeginArray);
  // skip() takes the token just read and, for an opening bracket, consumes up to the matching
  // close. The next token is therefore the string after the object.
  ASSERT_TRUE(reader.skip(reader.next()));
  ASSERT_EQ(reader.next(), Token::String);
  EXPECT_EQ(reader.text(), "after");
  EXPECT_EQ(reader.next(), Token::EndArray);
  EXPECT_EQ(reader.next(), Token::End);

  Reader broken(R"([{"x":[1,}])");
  ASSERT_EQ(broken.next(), Token::BeginArray);
  // Skipped text is still checked: the comma before the bracket makes skip() return false and
  // leaves the reader in its error state.
  EXPECT_FALSE(broken.skip(broken.next()));
  EXPECT_EQ(broken.next(), Token::Error);
}

TEST(JsonReader, DeepNestingUsesNoCallStack) {
  const std::size_t depth = 1'000'000;
  const std::string doc = std::string(depth, '[') + std::string(depth, ']');
  Reader reader(doc);
  // The outermost bracket is the one handed to skip(), so the call runs through all two million
  // characters and leaves nothing but End.
  ASSERT_TRUE(reader.skip(reader.next()));
  EXPECT_EQ(reader.next(), Token::End);
}

TEST(PlainU64, OnlyPlainIntegersInRange) {
  // The largest accepted value is 2^64 - 1; one more gives nullopt and does not wrap to 0. The
  // spelling decides, so -0, 1.0 and 1e3 are refused although their values are whole numbers.
  EXPECT_EQ(plain_u64("0"), 0u);
  EXPECT_EQ(plain_u64("18446744073709551615"), UINT64_MAX);
  EXPECT_EQ(plain_u64("18446744073709551616"), std::nullopt);
  EXPECT_EQ(plain_u64("-0"), std::nullopt);
  EXPECT_EQ(plain_u64("1.0"), std::nullopt);
  EXPECT_EQ(plain_u64("1e3"), std::nullopt);
  EXPECT_EQ(plain_u64(""), std::nullopt);
}

}  // namespace
}  // namespace json_reader
