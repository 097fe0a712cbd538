#include "twinsift/src/cache_file.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"
#include "tests/unit/twinsift_tables.h"

namespace twinsift {
namespace {

constexpr std::uint64_t kMax64 = UINT64_MAX;
// A cache written long after any file's time: every entry is trusted.
constexpr std::uint64_t kLongAfter = UINT64_MAX;
// When a saving run first looked at the files.
const auto kLooked = std::chrono::system_clock::now();

// Builds the list from text with one path per line, so a path given here must not contain a line
// feed or have white space at its ends.
PathList list_of(const std::vector<std::string>& paths) {
  return PathList(test_support::lines(paths));
}

// Each valid document holds the entry "a" -> {1, 2, "h"}, so an accepted file
// is told apart from a rejected one (which gives an empty table).
TEST(ParseCache, AcceptsValidDocuments) {
  const std::vector<std::string> docs = {
      "{\n  \"version\": 1,\n  \"entries\": {\n    \"a\": {\n      \"size\": 1,\n"
      "      \"mtime_ms\": 2,\n      \"hash\": \"h\"\n    }\n  }\n}",
      R"({"entries":{"a":{"hash":"h","mtime_ms":2,"size":1}},"version":1})",
      R"( {"version":1,"entries":{"a":{"size":1,"mtime_ms":2,"hash":"h"}}} )"
      "\r\n\t",
      // Unknown members of any kind, repeated ones too, are skipped.
      R"({"x":[1,{"version":2}],"version":1,"x":null,"z":{"entries":5},)"
      R"("entries":{"a":{"size":1,"note":{"deep":[[],{}]},"mtime_ms":2,"hash":"h","e":-1.5}}})",
      // Numbers of any size are valid JSON in a member that is not read.
      R"({"version":1,"x":1e400,"entries":{"a":{"size":1,"y":-5E999,"mtime_ms":2,"hash":"h",)"
      R"("z":123456789012345678901234567890}}})",
      R"([1,{"a":{"size":1,"mtime_ms":2,"hash":"h"}}])",
      R"({"version":1,"entries":{"a":[1,2,"h"]}})",
      R"([1,{"a":[1,2,"h"]}])",
      // A repeated path key: the later entry wins.
      R"({"version":1,"entries":{"a":[9,9,"old"],"a":[1,2,"h"]}})",
  };
  const PathList listed = list_of({"a"});
  const EntryTable expected = table_of(listed, {{"a", CacheEntry{1, 2, "h"}}});
  for (const std::string& doc : docs) {
    EXPECT_EQ(parse_cache(doc, listed, kLongAfter), expected) << doc;
  }
}

// Only the entries of listed paths are kept, each under the position where
// its path is listed first; the others are still read, so a fault in one of
// them rejects the whole file.
TEST(ParseCache, KeepsTheEntriesOfListedPathsOnly) {
  const PathList listed = list_of({"/b", "/a", "/b"});
  const EntryTable table = parse_cache(
      R"({"version":1,"entries":{"/gone":[1,1,"x"],"/a":[2,2,"y"],"/b":[3,3,"z"],"/A":[4,4,"w"]}})",
      listed, kLongAfter);
  const EntryTable expected =
      table_of(listed, {{"/a", CacheEntry{2, 2, "y"}}, {"/b", CacheEntry{3, 3, "z"}}});
  EXPECT_EQ(table, expected);
  EXPECT_EQ(table.find(2), (CacheEntry{3, 3, "z"}));
  EXPECT_TRUE(
      parse_cache(R"({"version":1,"entries":{"/gone":[1,1],"/a":[2,2,"y"]}})", listed, kLongAfter)
          .empty());
}

TEST(ParseCache, AcceptsFullRangeNumbers) {
  const PathList listed = list_of({"k"});
  const EntryTable table = parse_cache(
      R"({"version":1,"entries":{"k":{"size":18446744073709551615,"mtime_ms":0,"hash":""}}})",
      listed, kLongAfter);
  const EntryTable expected = table_of(listed, {{"k", CacheEntry{kMax64, 0, ""}}});
  EXPECT_EQ(table, expected);
}

TEST(ParseCache, RejectsInvalidDocuments) {
  const std::string entry = R"("a":{"size":1,"mtime_ms":2,"hash":"h"})";
  auto with_version = [&](const std::string& v) {
    return R"({"version":)" + v + R"(,"entries":{)" + entry + "}}";
  };
  auto with_entry = [](const std::string& e) {
    return R"({"version":1,"entries":{"a":)" + e + "}}";
  };
  const std::string valid = with_version("1");
  const std::vector<std::string> docs = {
      with_version("2"),
      with_version("0"),
      with_version("\"1\""),
      with_version("1.0"),
      with_version("1e0"),
      with_version("-1"),
      with_version("true"),
      with_version("null"),
      with_version("4294967297"),
      R"({"version":1,"version":1,"entries":{)" + entry + "}}",
      R"({"version":1,"entries":{},"entries":{)" + entry + "}}",
      R"({"entries":{)" + entry + "}}",
      R"({"version":1})",
      R"({"version":1,"entries":[]})",
      R"({"version":1,"entries":null})",
      with_entry(R"({"size":1,"size":1,"mtime_ms":2,"hash":"h"})"),
      with_entry(R"({"size":1,"mtime_ms":2})"),
      with_entry(R"({"size":1.0,"mtime_ms":2,"hash":"h"})"),
      with_entry(R"({"size":-1,"mtime_ms":2,"hash":"h"})"),
      with_entry(R"({"size":-0,"mtime_ms":2,"hash":"h"})"),
      with_entry(R"({"size":1e3,"mtime_ms":2,"hash":"h"})"),
      with_entry(R"({"size":true,"mtime_ms":2,"hash":"h"})"),
      with_entry(R"({"size":null,"mtime_ms":2,"hash":"h"})"),
      with_entry(R"({"size":"1","mtime_ms":2,"hash":"h"})"),
      with_entry(R"({"size":18446744073709551616,"mtime_ms":2,"hash":"h"})"),
      with_entry(R"({"size":1,"mtime_ms":2.5,"hash":"h"})"),
      with_entry(R"({"size":1,"mtime_ms":2,"hash":5})"),
      with_entry(R"({"size":1,"mtime_ms":2,"hash":null})"),
      with_entry(R"([1,2])"),
      with_entry(R"([1,2,"h",4])"),
      with_entry(R"(5)"),
      R"([1])",
      R"([1,{)" + entry + "},null]",
      R"([1,[]])",
      valid + "x",
      valid + "{}",
      valid + "\n0",
      valid + std::string(1, '\0'),
      valid + std::string(1, '\0') + "x",
      "\xEF\xBB\xBF" + valid,
      valid.substr(0, valid.size() - 1),
      "",
      "1",
      "null",
      "\"text\"",
  };
  const PathList listed = list_of({"a"});
  ASSERT_FALSE(parse_cache(valid, listed, kLongAfter).empty());
  for (const std::string& doc : docs) {
    EXPECT_TRUE(parse_cache(doc, listed, kLongAfter).empty()) << doc;
  }
}

TEST(EncodeCache, EmptyTableIsFourLines) {
  const PathList listed = list_of({"a"});
  // Empty entries stay on one line as {}, and the document ends at its closing brace without a
  // line feed.
  EXPECT_EQ(encode_cache(table_of(listed, {}), listed),
            "{\n  \"version\": 1,\n  \"entries\": {}\n}");
}

TEST(EncodeCache, OneEntryWithEscapedWindowsPath) {
  const PathList listed = list_of({"C:\\data\\\"x\"\t.bin"});
  const EntryTable table =
      table_of(listed, {{"C:\\data\\\"x\"\t.bin", CacheEntry{10, 1700000000123ULL, "0a"}}});
  // The literal is escaped twice, once for C++ and once for JSON: a single backslash in the path
  // is two in the file and four in this source. The tab is written as the short escape \t.
  EXPECT_EQ(encode_cache(table, listed),
            "{\n"
            "  \"version\": 1,\n"
            "  \"entries\": {\n"
            "    \"C:\\\\data\\\\\\\"x\\\"\\t.bin\": {\n"
            "      \"size\": 10,\n"
            "      \"mtime_ms\": 1700000000123,\n"
            "      \"hash\": \"0a\"\n"
            "    }\n"
            "  }\n"
            "}");
}

// The order of entries in the file is not fixed, so both are accepted. What is fixed is the comma
// between the two and its absence after the last.
TEST(EncodeCache, TwoEntriesInEitherOrder) {
  const PathList listed = list_of({"a", "b"});
  const EntryTable table = table_of(
      listed, {{"a", CacheEntry{1, 2, "x"}}, {"b", CacheEntry{18446744073709551615ULL, 0, "y"}}});
  const std::string a =
      "    \"a\": {\n      \"size\": 1,\n      \"mtime_ms\": 2,\n"
      "      \"hash\": \"x\"\n    }";
  const std::string b =
      "    \"b\": {\n      \"size\": 18446744073709551615,\n"
      "      \"mtime_ms\": 0,\n      \"hash\": \"y\"\n    }";
  const std::string head = "{\n  \"version\": 1,\n  \"entries\": {\n";
  const std::string tail = "\n  }\n}";
  const std::string text = encode_cache(table, listed);
  // Comparing with "or" hides the actual value from the failure message, so the text is added by
  // hand.
  EXPECT_TRUE(text == head + a + ",\n" + b + tail || text == head + b + ",\n" + a + tail) << text;
}

TEST(EncodeCache, ParsesBackToTheSameTable) {
  // A line feed cannot be listed, so the control characters stand in a name
  // between others.
  const std::string control("ctl\x01\x1f\b\f\r/\xC3\xA9x", 12);
  const PathList listed = list_of({control, "plain"});
  const EntryTable table =
      table_of(listed, {{control, CacheEntry{3, 4, "h"}}, {"plain", CacheEntry{0, 0, " ABC "}}});
  EXPECT_EQ(parse_cache(encode_cache(table, listed), listed, kLongAfter), table);
}

// A cache read from disk in pieces gives the entry of every listed path,
// however long the file is for its entries and however many pieces they
// span; every other entry is dropped.
TEST(CacheFile, LoadKeepsEveryListedEntryAcrossPieces) {
  test_support::TempDir dir;
  struct Case {
    const char* name;
    std::size_t entries;
    std::size_t padding;  // white space before the closing braces
  };
  // The first case has 8 MiB of blanks behind a single entry, so the file's length says nothing
  // about how many entries it holds. The second has about 88 bytes per entry, some 3.5 million
  // bytes in all, so that entries are likely to lie across the border between two pieces.
  for (const Case& c :
       {Case{"few entries, long", 1, std::size_t{8} << 20}, Case{"many entries", 40000, 0}}) {
    SCOPED_TRACE(c.name);
    std::string doc = R"({"version":1,"entries":{)";
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.entries; ++i) {
      const std::string name = "/some/folder/file-" + std::to_string(i) + ".jpg";
      doc += (i == 0 ? "\"" : ",\"") + name +
             R"(":[123456,1700000000000,"0123456789abcdef0123456789abcdef"])";
      // Only every second path is listed: 20000 of the 40000, and the one entry of the first case.
      // The rest must be read and dropped.
      if (i % 2 == 0) {
        names.push_back(name);
      }
    }
    // The padding stands inside the entries object, where JSON allows white space, so the document
    // remains valid.
    doc += std::string(c.padding, ' ') + "}}";
    const std::string path = dir.file("cache.json");
    test_support::write_bytes(path, doc);
    const PathList listed = list_of(names);
    const EntryTable table = load_cache(open_cache(path), listed);
    ASSERT_EQ(table.size(), names.size());
    // All entries have the same values, so the size above shows that none is missing, and this
    // lookup checks that the last listed one, near the end of the file, arrived undamaged.
    EXPECT_EQ(table.find(static_cast<PathIndex>(names.size() - 1)),
              (CacheEntry{123456, 1700000000000, "0123456789abcdef0123456789abcdef"}));
  }
}

TEST(CacheFile, LoadAndSave) {
  test_support::TempDir dir;
  const PathList listed = list_of({"/x"});
  EXPECT_FALSE(open_cache(dir.file("missing.json")));
  EXPECT_TRUE(load_cache(std::nullopt, listed).empty());

  // Valid structure, but the path key is not UTF-8.
  test_support::write_bytes(
      dir.file("bad.json"),
      "{\"version\":1,\"entries\":{\"\xFF\":[1,2,\"h\"],\"/x\":[5,6,\"h\"]}}");
  EXPECT_TRUE(load_cache(open_cache(dir.file("bad.json")), listed).empty());

  const EntryTable table = table_of(listed, {{"/x", CacheEntry{5, 6, "h"}}});
  const std::string nested = test_support::to_utf8(dir.path() / "a" / "b" / "cache.json");
  ASSERT_TRUE(save_cache(nested, table, listed, kLooked));
  EXPECT_EQ(test_support::read_bytes(nested), encode_cache(table, listed));
  EXPECT_EQ(load_cache(open_cache(nested), listed), table);

  // A parent, or an ancestor further up, that is a regular file cannot
  // become a folder: the error names it.
  const std::string plain = dir.file("plain");
  test_support::write_bytes(plain, "x");
  for (const auto& blocked :
       {dir.path() / "plain" / "cache.json", dir.path() / "plain" / "deeper" / "cache.json"}) {
    auto saved = save_cache(test_support::to_utf8(blocked), table, listed, kLooked);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind, SaveError::Kind::NotAFolder);
    EXPECT_EQ(saved.error().detail, plain);
  }
}

// An entry is trusted only for a file last modified clearly before the cache
// was written: an edit within the same tick of the file system's clock as
// the version hashed would leave size and time as stored.
TEST(TrustedEntry, OnlyFilesModifiedClearlyBeforeTheCacheWasWritten) {
  const std::uint64_t written = 1'700'000'010'000;
  const struct {
    std::uint64_t mtime_ms;
    bool trusted;
  } cases[] = {
      {written - kRacyMarginMs - 1, true},
      {written - kRacyMarginMs, true},
      {written - kRacyMarginMs + 1, false},
      {written - 1, false},
      {written, false},
      {written + 5000, false},  // written before the file's time
      {0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trusted_entry(c.mtime_ms, written), c.trusted) << c.mtime_ms;
  }
  EXPECT_FALSE(trusted_entry(0, 0));
  EXPECT_TRUE(trusted_entry(4'102'444'800'000, kLongAfter));  // 2100
}

// Entries that are not trusted are left out of the table, so a rewrite
// cannot make them look older than they are.
TEST(ParseCache, LeavesOutEntriesNotTrustedWhenTheCacheWasWritten) {
  const PathList listed = list_of({"/old", "/new"});
  const std::string doc =
      R"({"version":1,"entries":{"/old":[1,1600000000000,"a"],"/new":[2,1699999999000,"b"]}})";
  const EntryTable table = parse_cache(doc, listed, 1'700'000'000'000);
  EXPECT_EQ(table, table_of(listed, {{"/old", CacheEntry{1, 1'600'000'000'000, "a"}}}));
  EXPECT_EQ(parse_cache(doc, listed, kLongAfter).size(), 2u);
}

// The written cache carries the moment the run first looked at its files,
// and is read as written then.
TEST(CacheFile, SaveStampsTheTimeTheRunLookedAtTheFiles) {
  test_support::TempDir dir;
  const PathList listed = list_of({"/old", "/new"});
  const EntryTable table = table_of(listed, {{"/old", CacheEntry{1, 1'600'000'000'000, "a"}},
                                             {"/new", CacheEntry{2, 1'699'999'999'000, "b"}}});
  const std::string path = dir.file("cache.json");
  const std::chrono::system_clock::time_point looked_at{
      std::chrono::milliseconds(1'700'000'000'000)};
  ASSERT_TRUE(save_cache(path, table, listed, looked_at));
  const auto meta = platform::file_meta(path);
  ASSERT_TRUE(meta);
  EXPECT_EQ(mtime_ms_from_meta(*meta), 1'700'000'000'000u);
  EXPECT_EQ(load_cache(open_cache(path), listed),
            table_of(listed, {{"/old", CacheEntry{1, 1'600'000'000'000, "a"}}}));
}

TEST(ReplaceableByCache, OnlyNothingOrADocumentThatOpensAnObjectOrAnArray) {
  const struct {
    std::string head;
    bool replaceable;
  } cases[] = {
      {"", true},
      {" \t\r\n", true},
      {"{", true},
      {"{\"version\": 1, \"entr", true},  // cut short: a damaged cache
      {"\n  {}", true},
      {"\xEF\xBB\xBF{", true},
      {" \xEF\xBB\xBF \n{", true},
      {"\xEF\xBB\xBF", true},
      {"/home/me/a.bin\n/home/me/b.bin\n", false},
      {"C:\\data\\x.bin", false},
      // The array form of the document, whole or cut short.
      {"[1,{}]", true},
      {"\xEF\xBB\xBF[", true},
      {" \n[1, {\"/a\": [3, 4, \"", true},
      {"]", false},
      {"\xEF\xBB", false},
      {std::string("\0{", 2), false},
      {"\x7F"
       "ELF",
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replaceable_by_cache(c.head), c.replaceable) << c.head;
  }
}

// A file that is no cache is never replaced; a damaged cache is.
TEST(CacheFile, SaveLeavesAFileThatIsNoCacheAlone) {
  test_support::TempDir dir;
  const PathList listed = list_of({"/x"});
  const EntryTable table = table_of(listed, {{"/x", CacheEntry{5, 6, "h"}}});
  const std::string list = dir.file("list.txt");
  test_support::write_bytes(list, "/x\n/y\n");
  auto saved = save_cache(list, table, listed, kLooked);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, SaveError::Kind::NotACacheFile);
  EXPECT_EQ(test_support::read_bytes(list), "/x\n/y\n");

  const std::string damaged = dir.file("damaged.json");
  test_support::write_bytes(damaged, "{\"version\": 1, \"entr");
  ASSERT_TRUE(save_cache(damaged, table, listed, kLooked));
  EXPECT_EQ(test_support::read_bytes(damaged), encode_cache(table, listed));
}

}  // namespace
}  // namespace twinsift
