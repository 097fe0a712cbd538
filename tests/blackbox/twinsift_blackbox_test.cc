// Runs the built twinsift over real files and compares its output, its
// messages and the cache file byte for byte.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/platform.h"
#include "common/version.h"
#include "tests/support/test_support.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using test_support::read_bytes;
using test_support::write_bytes;

// Same bytes that document() returns for an empty vector, including the final newline, since the
// comparisons with it are exact.
constexpr char kEmptyDocument[] = "{\"groups\":[]}\n";
// Adjacent literals join into one text. The dash is spelled as its three UTF-8 bytes, so the
// expectation does not depend on the encoding of this source file. HelpAndVersion expects the same
// text after one leading sentence.
constexpr char kUsage[] =
    "usage: twinsift <paths_file> [cache_json]\n"
    "  paths_file: UTF-8 text, one absolute path per line (empty lines skipped).\n"
    "  cache_json: optional \xE2\x80\x94 stocke hash XXH3 par (chemin, taille, mtime) pour "
    "repasses rapides.\n";

// Runs the program under test, whose path comes from this test's own command line. args[0] is the
// paths file and args[1] the cache. If the program cannot be started, the failure is recorded here
// and a default result is returned, so the caller carries on with its own checks but the test is
// already marked as failed.
platform::ProcessResult run_twinsift(const std::vector<std::string>& args) {
  const auto& programs = test_support::program_args();
  if (programs.empty()) {
    ADD_FAILURE() << "usage: twinsift_blackbox_test <path of twinsift>";
    return {};
  }
  // The cache path is registered before the run and keep_written() is called right after it,
  // before any early return. An empty second argument names no file and is not registered.
  test_support::DocumentFiles documents;
  if (args.size() >= 2 && !args[1].empty()) {
    documents.add("twinsift-cache", args[1]);
  }
  auto result = platform::run_process(programs[0], args, std::chrono::seconds(120));
  documents.keep_written();
  if (!result) {
    ADD_FAILURE() << "cannot start " << programs[0] << ": " << result.error().text;
    return {};
  }
  // Output counts as a groups document only when the exit code is 0. A successful run that prints
  // anything else must not go through this function.
  if (result->exit_code == 0) {
    test_support::keep_document("twinsift-groups", result->out);
  }
  return *result;
}

// A JSON string as the program must write it, for the texts these tests use:
// a quote and a backslash escaped, no control character (the escaping of
// those has a test of its own, written out by hand).
std::string json(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    // Without the cast, a UTF-8 byte such as 0xC3 would be negative where char is signed (-61) and
    // would fail the check. EXPECT is used because an ASSERT cannot return from a function with a
    // result; an offending character is reported and then copied unescaped.
    EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "no escape for this text: " << s;
    if (c == '"' || c == '\\') {
      out += '\\';
    }
    out += c;
  }
  return out + "\"";
}

// The form in which messages on standard error show a path. It doubles backslashes, so C:\a
// becomes "C:\\a" between quotes; unlike json(), it leaves a quote in the path as it is.
std::string quoted_path(std::string_view path) {
  // Test paths hold no characters that need escaping besides the backslash.
  std::string out = "\"";
  for (char c : path) {
    out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return out + "\"";
}

// One expected group of identical files. Nothing sorts these for the test: document() writes paths
// in the order given, so the caller must list them as the program is expected to print them.
struct Group {
  std::string hash;
  std::vector<std::string> paths;  // in the expected order
};

// Builds the expected standard output with no spaces and one final newline. One group with hash h
// and paths a and b gives {"groups":[{"hash":"h","paths":["a","b"]}]}. Groups are written in the
// order passed, so callers put them in hash order first.
std::string document(const std::vector<Group>& groups) {
  std::string out = "{\"groups\":[";
  for (std::size_t g = 0; g < groups.size(); ++g) {
    out += g > 0 ? ",{\"hash\":" : "{\"hash\":";
    out += json(groups[g].hash);
    out += ",\"paths\":[";
    for (std::size_t i = 0; i < groups[g].paths.size(); ++i) {
      out += i > 0 ? "," : "";
      out += json(groups[g].paths[i]);
    }
    out += "]}";
  }
  return out + "]}\n";
}

// One expected or planted cache entry, keyed by path. The hash is free text, so a test can also
// store something that is no valid hash and see whether it survives a run.
struct Entry {
  std::string key;
  std::uint64_t size;
  std::uint64_t mtime_ms;
  std::string hash;
  // Compares keys alone, which is enough for the sort and the permutations in cache_is() as long
  // as no two entries share a key. Two entries with equal keys would count as the same one and not
  // be tried in both orders.
  bool operator<(const Entry& o) const { return key < o.key; }
};

// The cache file's exact layout: two-space indentation and no newline after the last brace. Tests
// use it both to plant a cache before a run and, through cache_is(), to check the one left behind.
std::string cache_text(const std::vector<Entry>& entries) {
  // An empty map is written as {} on its own line, a shape the loop below would not produce.
  if (entries.empty()) {
    return "{\n  \"version\": 1,\n  \"entries\": {}\n}";
  }
  std::string out = "{\n  \"version\": 1,\n  \"entries\": {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // The last entry ends in a bare newline and the others in a comma and a newline, so two
    // entries give one comma.
    out += "    " + json(e.key) + ": {\n      \"size\": " + std::to_string(e.size) +
           ",\n      \"mtime_ms\": " + std::to_string(e.mtime_ms) +
           ",\n      \"hash\": " + json(e.hash) + "\n    }" +
           (i + 1 < entries.size() ? ",\n" : "\n");
  }
  return out + "  }\n}";
}

// The entries may come in any order; true when some order gives `actual`.
::testing::AssertionResult cache_is(const std::string& path, std::vector<Entry> entries) {
  // A missing file gets its own message, so it is not mistaken for a cache with the wrong content.
  if (!fs::exists(test_support::from_utf8(path))) {
    return ::testing::AssertionFailure() << "no cache file at " << path;
  }
  const std::string actual = read_bytes(path);
  // next_permutation visits all orders only when it starts from the ascending one. The number of
  // texts compared grows as a factorial: three entries, the most passed in these tests, give at
  // most 6, so keep the lists short.
  std::sort(entries.begin(), entries.end());
  do {
    if (actual == cache_text(entries)) {
      return ::testing::AssertionSuccess();
    }
  } while (std::next_permutation(entries.begin(), entries.end()));
  // When next_permutation runs out it leaves the entries in ascending order, so the message shows
  // the expectation sorted by key.
  return ::testing::AssertionFailure() << "cache file holds:\n"
                                       << actual << "\nexpected in some order:\n"
                                       << cache_text(entries);
}

// Sets a file's modification time from milliseconds since the Unix epoch, the same unit as the
// cache's mtime_ms field.
void set_mtime_ms(const std::string& path, std::int64_t ms) {
  using namespace std::chrono;
  // The file clock may count from another epoch than the system clock, so the time point is
  // converted rather than reusing the raw count.
  fs::last_write_time(test_support::from_utf8(path),
                      file_clock::from_sys(sys_time<milliseconds>{milliseconds{ms}}));
}

// gtest builds a new fixture object for each test, and with it a new TempDir, so fixed names such
// as list.txt and cache.json do not clash between tests.
class TwinsiftTest : public ::testing::Test {
 protected:
  // A file with a fixed modification time, so cache entries are predictable.
  std::string file(const std::string& name, std::string_view bytes,
                   std::int64_t mtime_ms = 1'600'000'000'000LL) {
    const std::string path = dir.file(name);
    write_bytes(path, bytes);
    // The time is set after the write, because writing the bytes would move it again.
    set_mtime_ms(path, mtime_ms);
    return path;
  }
  // Writes a paths file with one path per line, in the order given, so a test can list files
  // unsorted and check that the output is sorted.
  std::string list(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& p : paths) {
      text += p + "\n";
    }
    // The name is fixed: a second call in the same test replaces the first list, so keep the
    // returned path only as long as that content is wanted.
    const std::string path = dir.file("list.txt");
    write_bytes(path, text);
    return path;
  }
  bool exists(const std::string& path) { return fs::exists(test_support::from_utf8(path)); }

  test_support::TempDir dir;
};

// Exit code 2 is for wrong usage; a run that fails at its work ends with 1, as the next tests
// expect.
TEST_F(TwinsiftTest, NoArgumentPrintsUsage) {
  const auto r = run_twinsift({});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUsage);
}

TEST_F(TwinsiftTest, MissingPathsFileLeavesCacheAlone) {
  const std::string missing = dir.file("no-such-list.txt");
  const std::string cache = file("cache.json", "{\"version\":1,\"entries\":{}}");
  const auto r = run_twinsift({missing, cache});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  // Only the two ends of the message are fixed. The wording between them comes from the system and
  // differs between platforms.
  const std::string prefix = "twinsift: cannot read " + quoted_path(missing) + ": ";
  EXPECT_TRUE(r.err.starts_with(prefix)) << r.err;
  // 2 is the "file not found" code both on POSIX systems (ENOENT) and on Windows, so one
  // expectation serves both.
  EXPECT_TRUE(r.err.ends_with(" (os error 2)\n")) << r.err;
  // The ending " (os error 2)" with its newline is 14 bytes. A total above prefix + 15 therefore
  // leaves at least two bytes of explanation between prefix and ending, so an empty one fails
  // here.
  EXPECT_GT(r.err.size(), prefix.size() + 15);
  // The planted cache is compact, unlike the indented layout the program writes, so even a rewrite
  // with the same meaning would show as a difference.
  EXPECT_EQ(read_bytes(cache), "{\"version\":1,\"entries\":{}}");
}

TEST_F(TwinsiftTest, PathsFileNotUtf8) {
  // The byte 0xFF occurs in no valid UTF-8 text. The first line is valid, yet the whole list must
  // be refused rather than read in part.
  const std::string paths = file("list.txt", "/tmp/a\n/tmp/\xFF\n");
  const auto r = run_twinsift({paths});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "twinsift: cannot read " + quoted_path(paths) +
                       ": stream did not contain valid UTF-8\n");
}

TEST_F(TwinsiftTest, EmptyListWritesNoCache) {
  // Lines holding nothing but spaces, tabs or a carriage return count as empty, so this list names
  // no path at all.
  const std::string paths = file("list.txt", "\n   \n\t\r\n\r\n");
  const std::string cache = dir.file("cache.json");
  const auto r = run_twinsift({paths, cache});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kEmptyDocument);
  EXPECT_EQ(r.err, "");
  // An empty list is the case where a cache path is given and no cache is created.
  EXPECT_FALSE(exists(cache));
}

TEST_F(TwinsiftTest, AllSizesDifferentRewritesCacheWithListedPathsOnly) {
  const std::string a = file("a", "1");
  const std::string b = file("b", "22");
  const std::string cache = dir.file("cache.json");
  // The entry for a has neither the file's real time nor a real hash. With sizes 1 and 2 there is
  // no candidate to hash, so nothing checks the entry and it must come through untouched.
  const std::vector<Entry> before = {{a, 1, 5, "kept as it is"}, {dir.file("gone"), 3, 4, "x"}};
  write_bytes(cache, cache_text(before));
  const auto r = run_twinsift({list({a, b}), cache});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kEmptyDocument);
  EXPECT_EQ(r.err, "");
  // The entry for the unlisted path is dropped, and b gets none because it was never hashed.
  EXPECT_TRUE(cache_is(cache, {before[0]}));
}

// A regular file stands where the cache's folder should be, so the cache cannot be written. With
// no candidates that goes unreported; UnwritableCacheStillPrintsDocument has the same obstacle
// with candidates and expects a message.
TEST_F(TwinsiftTest, NoCandidatesAndUnwritableCacheIsSilent) {
  const std::string a = file("a", "1");
  const std::string blocker = file("blocker", "");
  const auto r = run_twinsift({list({a}), blocker + "/cache.json"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kEmptyDocument);
  EXPECT_EQ(r.err, "");
}

// The sizes are 10, 10, 7 and 10: c drops out by size, d by content. The list runs d, c, b, a,
// while the group must come out sorted as a, b.
TEST_F(TwinsiftTest, FindsDuplicatesAmongEqualSizes) {
  const std::string a = file("a", "0123456789");
  const std::string b = file("b", "0123456789");
  const std::string c = file("c", "1234567");
  const std::string d = file("d", "abcdefghij");
  const auto r = run_twinsift({list({d, c, b, a})});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("0123456789"), {a, b}}}));
}

TEST_F(TwinsiftTest, ThreeIdenticalFilesFromCrLfLinesWithBlanks) {
  const std::string a = file("a", "same");
  const std::string b = file("b", "same");
  const std::string c = file("c", "same");
  // Mixes blanks around paths, CRLF endings, an empty line and a last line without a newline.
  // Untrimmed, these would name files that do not exist and the group would shrink.
  const std::string paths = file("list.txt", "  " + c + " \r\n\r\n\t" + a + "\r\n" + b);
  // The empty second argument reaches the program as an argument, and the run must still succeed.
  const auto r = run_twinsift({paths, ""});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("same"), {a, b, c}}}));
}

TEST_F(TwinsiftTest, TwoGroupsOrderedByHash) {
  const std::string a1 = file("a1", "first");
  const std::string a2 = file("a2", "first");
  const std::string b1 = file("b1", "other content");
  const std::string b2 = file("b2", "other content");
  Group first{test_support::xxh3_128_hex("first"), {a1, a2}};
  Group second{test_support::xxh3_128_hex("other content"), {b1, b2}};
  // Which hash is smaller is not obvious from the contents, so the expectation is put in order
  // here. Both are hex texts of one length and case, and are compared as strings.
  if (second.hash < first.hash) {
    std::swap(first, second);
  }
  const auto r = run_twinsift({list({b2, a1, b1, a2})});
  EXPECT_EQ(r.out, document({first, second}));
}

TEST_F(TwinsiftTest, TwoEmptyFiles) {
  const std::string a = file("a", "");
  const std::string b = file("b", "");
  const auto r = run_twinsift({list({a, b})});
  // The expected hash of zero-length content is written out, so this case does not lean on the
  // hashing helper.
  EXPECT_EQ(r.out, document({{"99aa06d3014798d86001c324468d497f", {a, b}}}));
}

// Repeated lines are not merged: a path listed twice forms a group with itself, and c appears
// twice beside b. Both contents are 5 bytes long, so all the listed paths share one size and must
// be told apart by hash.
TEST_F(TwinsiftTest, PathListedTwice) {
  const std::string a = file("a", "alone");
  const std::string b = file("b", "pair!");
  const std::string c = file("c", "pair!");
  const std::string cache = dir.file("cache.json");
  const auto r = run_twinsift({list({a, c, a, b, c}), cache});
  Group alone{test_support::xxh3_128_hex("alone"), {a, a}};
  Group pair{test_support::xxh3_128_hex("pair!"), {b, c, c}};
  if (pair.hash < alone.hash) {
    std::swap(alone, pair);
  }
  EXPECT_EQ(r.out, document({alone, pair}));
  // The cache is keyed by path, so the repeated paths still leave one entry each.
  EXPECT_TRUE(cache_is(cache, {{a, 5, 1'600'000'000'000ULL, test_support::xxh3_128_hex("alone")},
                               {b, 5, 1'600'000'000'000ULL, test_support::xxh3_128_hex("pair!")},
                               {c, 5, 1'600'000'000'000ULL, test_support::xxh3_128_hex("pair!")}}));
}

TEST_F(TwinsiftTest, IgnoresWhatIsNotARegularFile) {
  const std::string a = file("a", "twin");
  const std::string b = file("b", "twin");
  const std::string folder = dir.file("folder");
  fs::create_directory(test_support::from_utf8(folder));
  // A folder and a missing path sit between the twins; both must be passed over without a message
  // and without affecting the exit code.
  std::vector<std::string> listed = {a, folder, dir.file("missing"), b};
#ifndef _WIN32
  const std::string dangling = dir.file("dangling");
  fs::create_symlink(test_support::from_utf8(dir.file("nowhere")),
                     test_support::from_utf8(dangling));
  const std::string fifo = dir.file("fifo");
  // Opening a FIFO for reading normally waits for a writer, and there is none here, so a program
  // that tried to read it would hang instead of finishing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.file("link");
  fs::create_symlink(test_support::from_utf8(a), test_support::from_utf8(link));
  // The dangling link has no target and is ignored, while the link to a regular file is followed
  // and reported under its own path.
  listed.insert(listed.end(), {dangling, fifo, link});
#endif
  const auto r = run_twinsift({list(listed)});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
#ifndef _WIN32
  // link joins the group and sorts after a and b.
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("twin"), {a, b, link}}}));
#else
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("twin"), {a, b}}}));
#endif
}

TEST_F(TwinsiftTest, CacheReuseFollowsSizeAndModificationTime) {
  // Whole seconds: some platforms store no finer file times.
  const std::int64_t t = 1'650'000'000'000LL;
  const std::string a = file("a", "0123456789", t);
  const std::string b = file("b", "0123456789", t);
  const std::string cache = dir.file("cache.json");
  // The list is written once and serves all three runs; between them only file a changes.
  const std::string paths = list({a, b});
  const std::string h = test_support::xxh3_128_hex("0123456789");

  auto r = run_twinsift({paths, cache});
  EXPECT_EQ(r.out, document({{h, {a, b}}}));
  const std::vector<Entry> first = {{a, 10, 1'650'000'000'000ULL, h},
                                    {b, 10, 1'650'000'000'000ULL, h}};
  EXPECT_TRUE(cache_is(cache, first));

  // Same size and time: the stored hash stands even though the content moved on.
  file("a", "9876543210", t);
  r = run_twinsift({paths, cache});
  // Had a been read again, its hash would differ from b's and the document would be empty.
  EXPECT_EQ(r.out, document({{h, {a, b}}}));
  EXPECT_TRUE(cache_is(cache, first));

  // A new modification time forces a fresh read.
  set_mtime_ms(a, t + 1000);
  // The entry for a no longer matches, so a is hashed anew while b's entry still holds. The two
  // hashes now differ and no group remains.
  r = run_twinsift({paths, cache});
  EXPECT_EQ(r.out, kEmptyDocument);
  // The extra 1000 ms show up in a's entry as 1'650'000'001'000, and b's entry stays the one from
  // the first run.
  EXPECT_TRUE(cache_is(
      cache, {{a, 10, 1'650'000'001'000ULL, test_support::xxh3_128_hex("9876543210")}, first[1]}));
}

// A file edited within the clock tick of the version that was hashed keeps
// its size and time: its stored hash is not trusted, since the file was
// modified too shortly before the cache was written, and it is read again.
TEST_F(TwinsiftTest, AnEditThatKeepsSizeAndTimeOfAFreshFileIsReadAgain) {
  const std::string a1 = dir.file("a1");
  const std::string a2 = dir.file("a2");
  write_bytes(a1, "0123456789");
  write_bytes(a2, "0123456789");
  const std::string paths = list({a1, a2});
  const std::string cache = dir.file("cache.json");
  auto r = run_twinsift({paths, cache});
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("0123456789"), {a1, a2}}}));

  const auto hashed_version = fs::last_write_time(test_support::from_utf8(a2));
  write_bytes(a2, "0123456780");
  fs::last_write_time(test_support::from_utf8(a2), hashed_version);
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    r = run_twinsift({paths, cache});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kEmptyDocument);
  }
}

TEST_F(TwinsiftTest, CachePrunedToListedPaths) {
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  const std::string cache = dir.file("cache.json");
  // Neither planted path is in the list, so both entries must go. The second is a Windows path
  // whose backslashes json() doubles.
  write_bytes(cache, cache_text({{dir.file("unlisted"), 3, 1, test_support::xxh3_128_hex("abc")},
                                 {"C:\\Other\\A.TXT", 1, 1, test_support::xxh3_128_hex("a")}}));
  run_twinsift({list({a, b}), cache});
  EXPECT_TRUE(cache_is(cache, {{a, 3, 1'600'000'000'000ULL, test_support::xxh3_128_hex("abc")},
                               {b, 3, 1'600'000'000'000ULL, test_support::xxh3_128_hex("abc")}}));
}

TEST_F(TwinsiftTest, OtherVersionIsReplaced) {
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  const std::string cache = dir.file("cache.json");
  const std::string bogus = "00000000000000000000000000000001";
  // The entry for a has the right size and time, so a program that overlooked the version number
  // would take the bogus hash and separate a from b. The other entry is an array instead of an
  // object, and the file must still be replaced without trouble.
  write_bytes(cache, "{\"version\":2,\"entries\":{" + json(a) +
                         ":{\"size\":3,\"mtime_ms\":1600000000000,\"hash\":\"" + bogus + "\"}," +
                         json(dir.file("old")) + ":[1,2,\"" + bogus + "\"]}}");
  const auto r = run_twinsift({list({a, b}), cache});
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("abc"), {a, b}}}));
  EXPECT_TRUE(cache_is(cache, {{a, 3, 1'600'000'000'000ULL, test_support::xxh3_128_hex("abc")},
                               {b, 3, 1'600'000'000'000ULL, test_support::xxh3_128_hex("abc")}}));
}

TEST_F(TwinsiftTest, StoredHashTextIsKeptOrReplaced) {
  const std::string a = file("a", "abc");
  const std::string b = file("b", "xyz");
  const std::string c = file("c", "abc");
  const std::string cache = dir.file("cache.json");
  const std::string h = test_support::xxh3_128_hex("abc");
  std::string upper = h;
  // Changes the letters a to f alone, which are the only ones a lower-case hex text can hold.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char ch) {
    return static_cast<char>(ch >= 'a' && ch <= 'f' ? ch - 'a' + 'A' : ch);
  });
  // b's stored text claims a's hash: reusing it puts b into a's group.
  const std::vector<Entry> stored = {{a, 3, 1'600'000'000'000ULL, " " + upper + " "},
                                     {b, 3, 1'600'000'000'000ULL, upper},
                                     {c, 3, 1'600'000'000'000ULL, "0x" + h.substr(2)}};
  // The text for a has upper-case digits and blanks around them, and still counts as the hash. The
  // one for c has the full 32 characters, "0x" and 30 digits, but x is no hex digit, so its length
  // alone must not make it pass.
  write_bytes(cache, cache_text(stored));
  const auto r = run_twinsift({list({a, b, c}), cache});
  // The document shows the hash in lower case and without blanks, whatever form the cache holds.
  EXPECT_EQ(r.out, document({{h, {a, b, c}}}));
  // Texts that were accepted go back exactly as stored, blanks and case included; the one for c is
  // replaced by the freshly computed hash.
  EXPECT_TRUE(cache_is(cache, {stored[0], stored[1], {c, 3, 1'600'000'000'000ULL, h}}));
}

TEST_F(TwinsiftTest, UnwritableCacheStillPrintsDocument) {
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  const std::string blocker = file("blocker", "");
  // Joined as a filesystem path rather than with "/", because the message repeats the path and the
  // separator must be the platform's own.
  const std::string cache = test_support::to_utf8(test_support::from_utf8(blocker) / "cache.json");
  const auto r = run_twinsift({list({a, b}), cache});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("abc"), {a, b}}}));
  // Failing to save the cache costs a message but neither the document nor the exit code. The
  // message names the cache path as well as the file that stands in the way of its folder.
  EXPECT_EQ(r.err, "twinsift: cache write " + quoted_path(cache) + ": " + quoted_path(blocker) +
                       " is not a folder\n");
}

// A cache path that names a file that is no cache (the paths list, with the
// arguments swapped, or a binary file) leaves it as it is, with or without
// candidates; a damaged cache is replaced as ever.
TEST_F(TwinsiftTest, OnlyACacheFileIsReplaced) {
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  const std::string listed = list({a, b});
  const std::string listed_bytes = read_bytes(listed);
  const std::string cache = dir.file("cache.json");
  ASSERT_EQ(run_twinsift({listed, cache}).exit_code, 0);
  const std::string cache_bytes = read_bytes(cache);

  // Swapped: the cache document is read as a paths list (no candidates).
  auto r = run_twinsift({cache, listed});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kEmptyDocument);
  EXPECT_EQ(r.err, "twinsift: cache write " + quoted_path(listed) +
                       ": not a cache file, left unchanged\n");
  EXPECT_EQ(read_bytes(listed), listed_bytes);
  EXPECT_EQ(read_bytes(cache), cache_bytes);

  const std::string binary_bytes = std::string(
      "\x7F"
      "ELF\x02\x01\x01\0\0{",
      11);
  const std::string binary = file("program", binary_bytes);
  r = run_twinsift({listed, binary});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("abc"), {a, b}}}));
  EXPECT_EQ(r.err, "twinsift: cache write " + quoted_path(binary) +
                       ": not a cache file, left unchanged\n");
  EXPECT_EQ(read_bytes(binary), binary_bytes);

  // A damaged cache of either form, and one written as the array of its
  // values (whose stored hashes are used), are rewritten.
  const std::string bogus = "0000000000000000000000000000000f";
  const struct {
    const char* name;
    std::string bytes;
    std::string hash;
  } caches[] = {
      {"damaged object", "\xEF\xBB\xBF\n {\"version\": 1, \"entr",
       test_support::xxh3_128_hex("abc")},
      {"damaged array", " [1, {", test_support::xxh3_128_hex("abc")},
      {"array",
       "[1, {" + json(a) + ": [3, 1600000000000, \"" + bogus + "\"], " + json(b) +
           ": [3, 1600000000000, \"" + bogus + "\"]}]",
       bogus},
  };
  for (const auto& c : caches) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("other-cache.json");
    write_bytes(path, c.bytes);
    r = run_twinsift({listed, path});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, document({{c.hash, {a, b}}}));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(cache_is(
        path, {{a, 3, 1'600'000'000'000ULL, c.hash}, {b, 3, 1'600'000'000'000ULL, c.hash}}));
  }
}

// A lone --help or --version is answered on standard output, unless a file
// of that name is there to be read as the paths list.
TEST_F(TwinsiftTest, HelpAndVersion) {
  // Not through run_twinsift: what these runs print is no groups document.
  const auto run = [](const std::vector<std::string>& args) {
    auto result =
        platform::run_process(test_support::program_args().at(0), args, std::chrono::seconds(120));
    EXPECT_TRUE(result) << result.error().text;
    return result ? *result : platform::ProcessResult{};
  };
  auto r = run({"--version"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "twinsift " + std::string(version::kVersion) + "\n");
  r = run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "twinsift finds the listed files whose content is identical and prints their groups "
            "as JSON.\n" +
                std::string(kUsage) +
                "  The cache keeps each file's hash with its size and modification time, so "
                "that a\n  rerun reads only the files that changed. A relative path is taken "
                "from the\n  current folder.\n");
  // With anything beside it, the word is a path like any other.
  r = run({"--version", ""});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("twinsift: cannot read \"--version\": ")) << r.err;
#ifndef _WIN32
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  for (const std::string word : {"--help", "--version"}) {
    write_bytes(dir.file(word), a + "\n" + b + "\n");
    const auto in_dir = test_support::run_after_shell_setup(
        "cd '" + test_support::to_utf8(dir.path()) + "'",
        test_support::to_utf8(fs::absolute(test_support::program_args().at(0))), {word});
    EXPECT_EQ(in_dir.exit_code, 0) << word;
    EXPECT_EQ(in_dir.err, "") << word;
    EXPECT_EQ(in_dir.out, document({{test_support::xxh3_128_hex("abc"), {a, b}}})) << word;
  }
#endif
}

// Without a cache only files that can have a twin are read whole; with one,
// every candidate is. Files that agree on a first block of any likely length
// but differ after it, or differ in one byte at the start, middle or end,
// must come out in the same groups either way.
TEST_F(TwinsiftTest, ReadingLessWithoutACacheFindsTheSameGroups) {
  std::vector<std::string> paths;
  std::uint32_t seed = 12345;
  // A small generator with a fixed start value, so each run of the test builds the same files. The
  // seed carries over between calls, which gives each size its own content. The unsigned
  // arithmetic wraps by definition.
  auto noise = [&](std::size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) {
      seed = seed * 1103515245u + 12345u;
      // Takes bits 23 to 30 of the state, since the low bits of such a generator repeat after
      // short cycles.
      c = static_cast<char>(seed >> 23);
    }
    return bytes;
  };
  // Three sizes around each of 4096, 16384 and 65536, one byte below, equal and one above, and a
  // much larger one.
  for (const std::size_t size :
       {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{16383},
        std::size_t{16384}, std::size_t{16385}, std::size_t{65535}, std::size_t{65536},
        std::size_t{65537}, std::size_t{300000}}) {
    const std::string base = noise(size);
    // Two copies of the base make sure that each size has at least one group.
    std::vector<std::string> variants = {base, base};
    for (const std::size_t at : {std::size_t{0}, size / 2, size - 1, std::size_t{4096},
                                 std::size_t{16384}, std::size_t{65536}}) {
      // Positions beyond the end are skipped. For size 4096 the usable ones are 0, 2048 and 4095.
      if (at < size) {
        std::string changed = base;
        // Flipping one bit always changes the byte, whatever it was.
        changed[at] = static_cast<char>(changed[at] ^ 0x20);
        variants.push_back(changed);
        // Changes at even positions get a twin and those at odd ones stay alone, so there are
        // groups to find and near misses to reject. Size 4096 gives 7 files: the base pair, pairs
        // for positions 0 and 2048, and a single one for 4095.
        if (at % 2 == 0) {
          variants.push_back(changed);
        }
      }
    }
    for (const std::string& bytes : variants) {
      std::string name = std::to_string(size);
      name += '-';
      // The running count of all files makes the name unique across sizes.
      name += std::to_string(paths.size());
      paths.push_back(file(name, bytes));
    }
  }
  const std::string listed = list(paths);
  const auto without = run_twinsift({listed});
  const auto with = run_twinsift({listed, dir.file("cache.json")});
  EXPECT_EQ(without.exit_code, 0);
  EXPECT_EQ(with.exit_code, 0);
  EXPECT_EQ(without.err, "");
  // Two empty documents would also be equal, so this makes sure groups were found before the
  // outputs are compared.
  EXPECT_NE(without.out, kEmptyDocument);
  EXPECT_EQ(without.out, with.out);
}

#ifndef _WIN32
// The expected bytes are written out by hand here, so a fault in the JSON
// escaping the program shares with the other tests' expectations shows.
TEST_F(TwinsiftTest, PathsAreEscapedInTheDocumentAndTheCache) {
  const std::string base = test_support::to_utf8(dir.path());
  // The folder's path goes into the expectations below unescaped, so it must not hold a quote, a
  // backslash or a DEL byte.
  ASSERT_EQ(base.find_first_of("\"\\\x7f"), std::string::npos) << base;
  // Holds a quote, a backslash, characters with a short escape, control characters without one,
  // DEL and a two-byte UTF-8 letter. A newline is left out because the paths file has one path per
  // line.
  const std::string odd = file("q\"b\\s\tt\b\f\r\x01\x1f\x7f\xC3\xA9", "same", 0);
  const std::string plain = file("plain", "same", 0);
  const auto r = run_twinsift({list({odd, plain}), dir.file("cache.json")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  const std::string hash = test_support::xxh3_128_hex("same");
  const std::string odd_json = base + "/q\\\"b\\\\s\\tt\\b\\f\\r\\u0001\\u001f\x7f\xC3\xA9";
  // plain comes first although it was listed second: p sorts before q.
  EXPECT_EQ(r.out, "{\"groups\":[{\"hash\":\"" + hash + "\",\"paths\":[\"" + base + "/plain\",\"" +
                       odd_json + "\"]}]}\n");
  const std::string odd_entry = "    \"" + odd_json +
                                "\": {\n      \"size\": 4,\n      \"mtime_ms\": 0,\n"
                                "      \"hash\": \"" +
                                hash + "\"\n    }";
  const std::string plain_entry = "    \"" + base +
                                  "/plain\": {\n      \"size\": 4,\n      \"mtime_ms\": 0,\n"
                                  "      \"hash\": \"" +
                                  hash + "\"\n    }";
  const std::string head = "{\n  \"version\": 1,\n  \"entries\": {\n";
  const std::string cache = read_bytes(dir.file("cache.json"));
  // Either order of the entries is accepted, as in cache_is(). That helper is not used here
  // because it builds its texts with json().
  EXPECT_TRUE(cache == head + odd_entry + ",\n" + plain_entry + "\n  }\n}" ||
              cache == head + plain_entry + ",\n" + odd_entry + "\n  }\n}")
      << cache;
}

// Neither a FIFO nor a device is a cache: reading one could wait for ever or
// never end. The run goes on as without a cache, and writing the cache back
// to a FIFO that nobody reads fails at once.
TEST_F(TwinsiftTest, CachePathThatIsAFifoIsAnUnusableCache) {
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  const std::string fifo = dir.file("cache.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto r = run_twinsift({list({a, b}), fifo});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("abc"), {a, b}}}));
  EXPECT_TRUE(r.err.starts_with("twinsift: cache write " + quoted_path(fifo) + ": ")) << r.err;
  // 6 is ENXIO, the error for opening a FIFO for writing without waiting when no reader has it
  // open. A blocking open would never return here.
  EXPECT_TRUE(r.err.ends_with(" (os error 6)\n")) << r.err;
}

// A paths list handed over through a pipe, as with twinsift <(find ...).
TEST_F(TwinsiftTest, PathsFileMayBeAPipe) {
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  const std::string fifo = dir.file("list.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing waits until someone opens it for reading. On the test's own thread
  // that would block before the program is even started.
  std::thread writer([&] { write_bytes(fifo, a + "\n" + b + "\n"); });
  const auto r = run_twinsift({fifo});
  // The thread refers to this function's variables and must have ended before they go; destroying
  // a thread that was not joined would also end the whole test program.
  writer.join();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("abc"), {a, b}}}));
}

// The printed document is the whole result: losing it is a failure.
TEST_F(TwinsiftTest, StandardOutputThatCannotBeWrittenFailsTheRun) {
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  const std::string c = file("c", "abcd");
  // A list with a group, one whose sizes all differ and an empty one: the run must report the lost
  // output in each case, even when the document holds no group.
  for (const auto& paths : {std::vector<std::string>{a, b}, std::vector<std::string>{a, c},
                            std::vector<std::string>{}}) {
    // The shell redirects its standard output before the program starts. Writes to /dev/full fail
    // with ENOSPC, the error 28 expected below, while standard error stays readable.
    const auto r = test_support::run_after_shell_setup(
        "exec >/dev/full", test_support::program_args().at(0), {list(paths)});
    EXPECT_EQ(r.exit_code, 1) << paths.size();
    EXPECT_EQ(r.err,
              "twinsift: cannot write standard output: No space left on device (os error 28)\n");
  }
}

TEST_F(TwinsiftTest, InputsTooLargeForMemory) {
  if (test_support::kSanitized) {
    GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
  }
  const std::string twinsift = test_support::program_args().at(0);
  // The paths file: a failure to read it.
  auto r = test_support::run_after_shell_setup("ulimit -v 300000", twinsift, {"/dev/zero"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "twinsift: cannot read \"/dev/zero\": out of memory\n");

  // The cache file, damaged past its first byte: unusable, and the run goes
  // on and writes a fresh one.
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  const std::string cache = dir.file("huge.json");
  // The opening brace marks the file as a cache, which is what allows the program to replace it in
  // the end.
  write_bytes(cache, "{");
  // Extends the file to 16 GiB of zero bytes, far beyond the limit, without writing them out. The
  // shift is done in uintmax_t because it would overflow an int.
  fs::resize_file(test_support::from_utf8(cache), std::uintmax_t{16} << 30);
  r = test_support::run_after_shell_setup("ulimit -v 300000", twinsift, {list({a, b}), cache});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, document({{test_support::xxh3_128_hex("abc"), {a, b}}}));
  EXPECT_TRUE(cache_is(cache, {{a, 3, 1'600'000'000'000ULL, test_support::xxh3_128_hex("abc")},
                               {b, 3, 1'600'000'000'000ULL, test_support::xxh3_128_hex("abc")}}));
}
#endif

// How applications call the program: standard error on a pipe stays exactly
// as it was without a status line, through every stage, with and without a
// cache.
TEST_F(TwinsiftTest, NoStatusLineOnAPipe) {
  std::vector<std::string> paths;
  for (int i = 0; i < 2000; ++i) {
    // Pairs of equal content, all of one size; every fourth pair differs
    // only after the first block.
    std::string bytes = test_support::pseudo_random_bytes(20000);
    // The number has 8 digits, so the size stays 20000. The division rounds down, giving files 6
    // and 7 the same 10000003 and the next pair another number.
    bytes.replace(0, 8, std::to_string(10'000'000 + i / 2));
    // Picks the second file of the pairs 6 and 7, 14 and 15 and so on. Their beginnings still
    // agree, so they must be read to the end to be told apart.
    if (i % 8 == 7) {
      bytes.back() = 'x';
    }
    std::string name = "f";
    name += std::to_string(i);
    paths.push_back(file(name, bytes));
  }
  const std::string listed = list(paths);
  const auto without = run_twinsift({listed});
  const auto with = run_twinsift({listed, dir.file("cache.json")});
  EXPECT_EQ(without.exit_code, 0);
  EXPECT_EQ(without.err, "");
  EXPECT_EQ(with.exit_code, 0);
  EXPECT_EQ(with.err, "");
  // Guards the comparison below against two runs that both found nothing.
  EXPECT_NE(without.out, kEmptyDocument);
  EXPECT_EQ(without.out, with.out);
}

#ifndef _WIN32
// With only standard error on a terminal: the line shows the stage and is
// erased before the cache-write message, which follows it unchanged; the
// document is what a run without a terminal prints. Two large sparse files
// of one size make the hashing last long enough to be shown.
TEST_F(TwinsiftTest, StatusLineDrawnAndErasedAtATerminal) {
  const std::string a = dir.file("a");
  const std::string b = dir.file("b");
  write_bytes(a, "");
  write_bytes(b, "");
  // Growing an empty file this way stores no data on file systems with sparse files, yet the
  // program still has 512 MiB of zeros to hash in each.
  fs::resize_file(test_support::from_utf8(a), std::uintmax_t{512} << 20);
  fs::resize_file(test_support::from_utf8(b), std::uintmax_t{512} << 20);
  const std::string blocker = file("blocker", "");
  // The cache path lies below a regular file, so the write must fail and leave a message to come
  // after the status line.
  const std::vector<std::string> args = {list({a, b}), blocker + "/cache.json"};
  // The run without a terminal supplies both the document and the message that the terminal run
  // must reproduce. If it went wrong, there would be nothing to compare with, hence the ASSERTs.
  const auto piped = run_twinsift(args);
  ASSERT_EQ(piped.exit_code, 0);
  ASSERT_TRUE(piped.err.starts_with("twinsift: cache write ")) << piped.err;

  const auto r = test_support::run_with_terminal_stderr(test_support::program_args().at(0), args);
  // No result means that no terminal could be set up, which says nothing about the program, so the
  // test is skipped.
  if (!r) {
    GTEST_SKIP() << "no pseudo-terminal can be opened here";
  }
  EXPECT_EQ(r->exit_code, 0);
  EXPECT_EQ(r->out, piped.out);
  const auto line = test_support::parse_status_line(r->err);
  EXPECT_FALSE(line.texts.empty()) << r->err;
  for (const std::string& text : line.texts) {
    // Whichever moments were caught, each drawn text must belong to one of the two stages.
    EXPECT_TRUE(text.starts_with("twinsift: size scan ") || text.starts_with("twinsift: hashing "))
        << text;
  }
  EXPECT_TRUE(line.erased) << r->err;
  // What follows the erased line must equal the piped message to the byte, with no remains of the
  // status text.
  EXPECT_EQ(line.after, piped.err);
}
#endif

TEST_F(TwinsiftTest, CacheInMissingFoldersIsCreatedAndExtraArgumentsIgnored) {
  const std::string a = file("a", "abc");
  const std::string b = file("b", "abc");
  // Neither folder on the way to the cache exists yet, so the program has to create both.
  const std::string cache = test_support::to_utf8(dir.path() / "deep" / "er" / "cache.json");
  const std::string extra = dir.file("extra.json");
  const auto r = run_twinsift({list({a, b}), cache, extra});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(cache_is(cache, {{a, 3, 1'600'000'000'000ULL, test_support::xxh3_128_hex("abc")},
                               {b, 3, 1'600'000'000'000ULL, test_support::xxh3_128_hex("abc")}}));
  // The third argument names a file that does not exist, and the run must neither create it nor
  // complain about it.
  EXPECT_FALSE(exists(extra));
}

}  // namespace
