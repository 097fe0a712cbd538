/*
 * Checks how ExifTool is asked and how its JSON becomes an identity, almost entirely on prepared
 * text. The first tests follow a single run: tool_arguments builds the command, pick_string
 * chooses values and parse_answer turns exit code and output into a record or nothing. The later
 * ones cover a tool that stays running and takes requests as lines. There keepable decides which
 * paths fit on a line, request_text writes the request, answer_end finds where its answer ends and
 * split_answer separates output from status. The request number and the mark tie an answer to its
 * request.
 */
#include "lumidex/src/detectors/exiftool_cli.h"

#include <gtest/gtest.h>

namespace lumidex::exiftool_cli {
namespace {

TEST(ExifToolCli, ArgumentsKeepThePathButGuardALeadingHyphen) {
  const std::vector<std::string> head = {
      "-j",           "-Make", "-Model", "-MediaCreateDate", "-CreateDate", "-DateTimeOriginal",
      "-SerialNumber"};
  auto args = tool_arguments("C:\\a b.jpg");
  ASSERT_EQ(args.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.end() - 1), head);
  EXPECT_EQ(args.back(), "C:\\a b.jpg");
  // A leading hyphen would make the tool take the path for an option. Whatever is put in front
  // must start with a dot and leave the name at the end, as "./" would.
  args = tool_arguments("-w.jpg");
  EXPECT_NE(args.back(), "-w.jpg");
  EXPECT_TRUE(args.back().ends_with("-w.jpg"));
  EXPECT_EQ(args.back().front(), '.');
}

TEST(PickString, OnlyNonBlankStringsInKeyOrder) {
  struct Case {
    const char* object;
    std::optional<std::string> expected;
  };
  // Keys are tried in the order asked for, not in the order of the object, and their case matters.
  // Values that are not strings or are blank are passed over, and the trimming covers Unicode
  // blanks such as U+00A0 and U+3000. When a key is repeated its last value counts: "x" then 5
  // gives nothing, 5 then "x" gives "x".
  const Case cases[] = {
      {R"({"A":"  Canon  "})", "Canon"},
      {R"({"A":" ","B":"x"})", "x"},
      {R"({"A":"","B":"\u00a0y\u3000"})", "y"},
      {R"({"A":12,"B":"z"})", "z"},
      {R"({"A":12})", std::nullopt},
      {R"({"A":true,"B":null})", std::nullopt},
      {R"({"A":["x"],"B":{"x":"y"}})", std::nullopt},
      {R"({"a":"lower"})", std::nullopt},
      {R"({"B":"b","A":"a"})", "a"},
      {R"({"A":"SONY"})", "SONY"},
      {R"({"A":"a\tb"})", "a\tb"},
      {R"({"A":"x","A":5})", std::nullopt},
      {R"({"A":5,"A":"x"})", "x"},
      {R"({"A":"\u0043anon"})", "Canon"},
      {R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    // The parser expects a whole answer, which is an array, so each object is wrapped in one.
    const auto members = first_object_members(std::string("[") + c.object + "]");
    ASSERT_TRUE(members) << c.object;
    EXPECT_EQ(pick_string(*members, {"A", "B"}), c.expected) << c.object;
  }
}

TEST(ParseAnswer, Table) {
  struct Case {
    const char* name;
    int exit_code;
    std::string out;
    // brand|model|date|serial, or "" for nothing.
    std::string expected;
  };
  const std::string full =
      R"([{"SourceFile":"a","Make":"Canon","Model":"EOS R5","CreateDate":"2024:05:17 10:22:33","SerialNumber":"0123"}])";
  // The date is chosen before it is interpreted: the first non-blank string wins, so "unknown"
  // yields NO_DATE even though a real date follows. A missing make or model becomes Unknown, but
  // without both there is no identity, whatever the date and serial say. The entire output has to
  // be valid JSON, so an error after a complete first object still discards it. Numbers too large
  // for a double do no harm.
  const Case cases[] = {
      {"full answer", 0, full + "\n", "Canon|EOS R5|2024-05-17|0123"},
      {"white space around", 0, " \r\n\t" + full + " \n", "Canon|EOS R5|2024-05-17|0123"},
      {"exit code 1", 1, full, ""},
      {"warning line before the array", 0, "Warning: odd file\n" + full, ""},
      {"text after the array", 0, full + "x", ""},
      {"empty output", 0, "", ""},
      {"object at top level", 0, R"({"Make":"Canon"})", ""},
      {"empty array", 0, "[]", ""},
      {"first element not an object", 0, R"(["x",{"Make":"Canon"}])", ""},
      {"only the first object counts", 0, R"([{"Make":"A"},{"Make":"B","Model":"M"}])",
       "A|Unknown|NO_DATE|"},
      {"make only, padded", 0, R"([{"Make":"  Canon  "}])", "Canon|Unknown|NO_DATE|"},
      {"blank make", 0, R"([{"Make":"   ","Model":"X100"}])", "Unknown|X100|NO_DATE|"},
      {"neither make nor model", 0,
       R"([{"Make":"","Model":5,"CreateDate":"2024:01:01","SerialNumber":"S1"}])", ""},
      {"make as a number", 0, R"([{"Make":5,"Model":"M"}])", "Unknown|M|NO_DATE|"},
      {"serial as a number", 0, R"([{"Make":"A","SerialNumber":12345}])", "A|Unknown|NO_DATE|"},
      {"zero date wins over a later real one", 0,
       R"([{"Make":"A","MediaCreateDate":"0000:00:00 00:00:00","CreateDate":"2024:05:17"}])",
       "A|Unknown|0000-00-00|"},
      {"first non-blank date without a date", 0,
       R"([{"Make":"A","MediaCreateDate":"unknown","DateTimeOriginal":"2024:05:17"}])",
       "A|Unknown|NO_DATE|"},
      {"blank date falls through", 0,
       R"([{"Make":"A","MediaCreateDate":" ","CreateDate":"","DateTimeOriginal":"2021:02:03"}])",
       "A|Unknown|2021-02-03|"},
      {"date as a number falls through", 0,
       R"([{"Make":"A","MediaCreateDate":2024,"CreateDate":"2022:02:03"}])",
       "A|Unknown|2022-02-03|"},
      {"case is kept", 0, R"([{"Make":"SONY","Model":"ilce-7m4","SerialNumber":"ab12"}])",
       "SONY|ilce-7m4|NO_DATE|ab12"},
      {"byte-order mark", 0, "\xEF\xBB\xBF" + full, ""},
      {"invalid UTF-8 in a string", 0, "[{\"Make\":\"Can\xFFon\"}]", ""},
      {"number beyond a double's range", 0, R"([{"Make":"A","X":1e400,"Y":-1e-999}])",
       "A|Unknown|NO_DATE|"},
      {"serial written as a huge number", 0,
       R"([{"Make":"Canon","Model":"EOS","SerialNumber":5E999}])", "Canon|EOS|NO_DATE|"},
      {"NUL and text after the array", 0, std::string(R"([{"Make":"Canon"}])") + '\0' + "junk", ""},
      {"NUL after the array", 0, std::string(R"([{"Make":"Canon"}])") + '\0', ""},
      {"invalid JSON after the first object", 0, R"([{"Make":"Canon"},{"x":}])", ""},
      {"lone surrogate escape", 0, R"([{"Make":"A\ud800"}])", ""},
      {"escaped brackets do not count as nesting", 0, R"([{"Make":"A[[[[\"{{{{","Model":"B"}])",
       "A[[[[\"{{{{|B|NO_DATE|"},
  };
  for (const Case& c : cases) {
    const auto id = parse_answer(c.exit_code, c.out, "C:\\x.jpg");
    if (c.expected.empty()) {
      EXPECT_FALSE(id.has_value()) << c.name;
      // Rows that expect nothing must stop here, since the checks below read through `id`.
      continue;
    }
    ASSERT_TRUE(id.has_value()) << c.name;
    EXPECT_EQ(id->brand + "|" + id->model + "|" + id->date_ymd + "|" + id->instance_id, c.expected)
        << c.name;
    EXPECT_EQ(id->path, "C:\\x.jpg");
    // Any identity taken from ExifTool carries this source and the Fallback status, however
    // complete its fields are.
    EXPECT_EQ(id->source, IdentitySource::exiftool);
    EXPECT_EQ(id->status, IdentityStatus::Fallback);
  }
}

// The first object with a value nested so that the whole answer is `depth`
// levels deep (the outer array and the object count as two).
std::string answer_of_depth(std::size_t depth) {
  // Depth 3 gives one inner pair: [{"Make":"A","X":[]}]. `depth` must be at least 2, because the
  // unsigned subtraction would otherwise wrap to a huge length.
  return R"([{"Make":"A","X":)" + std::string(depth - 2, '[') + std::string(depth - 2, ']') + "}]";
}

// Any nesting is valid JSON, and neither parsing nor freeing the tree may
// exhaust the stack of a worker thread.
TEST(ParseAnswer, DeepNestingIsNoCrash) {
  EXPECT_TRUE(parse_answer(0, answer_of_depth(129), "p"));
  EXPECT_TRUE(parse_answer(0, answer_of_depth(1'000'000), "p"));
  // Balanced brackets alone are valid JSON but hold no object, so there is no identity. The two
  // inputs after this one are never closed and must fail as invalid, the last even though its
  // first object is complete.
  EXPECT_FALSE(parse_answer(0, std::string(1'000'000, '[') + std::string(1'000'000, ']'), "p"));
  EXPECT_FALSE(parse_answer(0, std::string(1'000'000, '{'), "p"));
  EXPECT_FALSE(parse_answer(0, "[{\"Make\":\"A\"}," + std::string(1'000'000, '['), "p"));
}

TEST(ExifToolCli, MissingProgramIsAnError) {
  // A program that cannot be started must come back as an error with a text, not as an empty
  // identity.
  const DetectOutcome outcome = detect("a.jpg", "/nonexistent-folder/probecore.exe");
  ASSERT_FALSE(outcome.has_value());
  EXPECT_FALSE(outcome.error().text.empty());
}

// ---- The tool kept running ------------------------------------------------

TEST(KeptExifTool, OnlyPathsThatALineCarriesExactlyAreKept) {
  // Requests travel as lines, so a carriage return or line feed anywhere rules a path out, as does
  // an empty path. Blanks, "#" and hyphens matter just at the start, where ExifTool would drop
  // them, skip the line or see an option. The bytes E2 88 92 are the Unicode minus sign, refused
  // in front like a hyphen but fine further in.
  const struct {
    std::string path;
    bool keepable;
  } cases[] = {
      {"/media/a.jpg", true}, {"C:\\clips\\A001.MXF", true},
      {"a#b.jpg", true},      {"caf\xC3\xA9 \xE2\x88\x92.jpg", true},
      {"a -b.jpg", true},     {"#comment.jpg", false},
      {"-w.jpg", false},      {"\xE2\x88\x92w.jpg", false},
      {" lead.jpg", false},   {"\tlead.jpg", false},
      {"a\rb.jpg", false},    {"a\nb.jpg", false},
      {"end\r", false},       {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keepable(c.path), c.keepable) << c.path;
  }
}

TEST(KeptExifTool, ARequestIsTheArgumentsALineEachThenTheStatusAndTheExecute) {
  // The path needs no quoting because a line is one argument, blanks included. ${status} is sent
  // literally for the tool to fill in, and the 7 after -execute returns in its {ready7} line.
  EXPECT_EQ(request_text({"-j", "-Make", "/a b.jpg"}, 7, "m1"),
            "-j\n-Make\n/a b.jpg\n-echo3\n{status m1 ${status}}\n-execute7\n");
  EXPECT_EQ(kept_arguments(false), (std::vector<std::string>{"-stay_open", "True", "-@", "-"}));
  // The charset option has to come before -stay_open, on the command line itself, and not in a
  // later request.
  EXPECT_EQ(kept_arguments(true), (std::vector<std::string>{"-charset", "filename=utf8",
                                                            "-stay_open", "True", "-@", "-"}));
}

// An answer is what comes before the status line; the status line must be
// the one of this request, right before its ready line.
TEST(KeptExifTool, AnAnswerSplitsIntoWhatARunOfItsOwnPrintsAndItsStatus) {
  const std::string json = "[{\n  \"Make\": \"Canon\"\n}]\n";
  // `complete` and `answer` differ on purpose: a ready line may have arrived while the status line
  // is missing, carries another mark or is not directly before it. Waiting is then over, yet there
  // is no usable answer. An empty answer is something else again, a tool that printed nothing but
  // did report its status. `status` and `more_after` count just for rows with an answer.
  const struct {
    const char* name;
    std::string out;
    bool complete;
    std::optional<std::string> answer;
    int status;
    bool more_after;
  } cases[] = {
      {"json", json + "{status m1 0}\n{ready7}\n", true, json, 0, false},
      {"nothing printed", "{status m1 1}\n{ready7}\n", true, "", 1, false},
      {"CR LF", "[]\r\n{status m1 2}\r\n{ready7}\r\n", true, "[]\r\n", 2, false},
      {"an answer without its own line end", "[]{status m1 0}\n{ready7}\n", true, "[]", 0, false},
      {"more after the ready line", "{status m1 0}\n{ready7}\nmore\n", true, "", 0, true},
      {"not yet", json + "{status m1 0}\n{ready", false, std::nullopt, 0, false},
      {"a ready line not ended yet", json + "{status m1 0}\n{ready7}", false, std::nullopt, 0,
       false},
      {"another request's ready", json + "{status m1 0}\n{ready6}\n", false, std::nullopt, 0,
       false},
      {"ready inside a line", "x{ready7}\n", false, std::nullopt, 0, false},
      {"no status line", json + "{ready7}\n", true, std::nullopt, 0, false},
      {"another mark", json + "{status m2 0}\n{ready7}\n", true, std::nullopt, 0, false},
      {"a status that is no number", "{status m1 x}\n{ready7}\n", true, std::nullopt, 0, false},
      {"a status out of range", "{status m1 256}\n{ready7}\n", true, std::nullopt, 0, false},
      {"a status line not right before", "{status m1 0}\nmore\n{ready7}\n", true, std::nullopt, 0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Looks for the ready line of request 7 alone, ended by its line feed and starting a line; the
    // mark plays no part until the split.
    EXPECT_EQ(answer_end(c.out, 7).has_value(), c.complete);
    const auto split = split_answer(c.out, 7, "m1");
    // Has to be an ASSERT: after a mismatch, the code below would read an expected answer that
    // isn't there.
    ASSERT_EQ(split.has_value(), c.answer.has_value());
    if (split) {
      EXPECT_EQ(split->out, *c.answer);
      EXPECT_EQ(split->status, c.status);
      EXPECT_EQ(split->more_after, c.more_after);
    }
  }
  // A look from a later place still finds a ready line that began before it.
  EXPECT_EQ(answer_end("{status m1 0}\n{ready7}\n", 7, 20), 23u);
}

}  // namespace
}  // namespace lumidex::exiftool_cli
