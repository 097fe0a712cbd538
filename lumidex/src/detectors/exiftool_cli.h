#pragma once

// The ExifTool detector: make, model, capture date and serial from the tool's
// JSON answer, for any camera.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lumidex/src/detectors/outcome.h"
#include "lumidex/src/models.h"

namespace lumidex::exiftool_cli {

// The tool's arguments for one file (the program itself not included).
std::vector<std::string> tool_arguments(const std::string& path);

// The members of one JSON object by name: the text of a string value, nothing
// for a value of any other type. A repeated name keeps its last value.
using StringMembers = std::map<std::string, std::optional<std::string>, std::less<>>;

// The members of the first element of a JSON array, or nothing when `answer`
// is not exactly one JSON value (strict UTF-8, no BOM, nothing after it) or
// that value is not an array whose first element is an object.
std::optional<StringMembers> first_object_members(std::string_view answer);

// The first of `keys` whose value in `object` is a JSON string that is not
// blank, trimmed. Values of any other JSON type count as absent.
std::optional<std::string> pick_string(const StringMembers& object,
                                       std::initializer_list<std::string_view> keys);

// The identity in one finished run's answer, or nothing when the exit code is
// not 0, the answer has no first object (first_object_members), or that object
// has neither a Make nor a Model text. The record's path is `path` as given.
std::optional<MediaIdentity> parse_answer(int exit_code, std::string_view out,
                                          const std::string& path);

// Runs the tool at `exe` on the file, a new process for it alone; an error
// when the tool cannot be run.
DetectOutcome detect(const std::string& path, const std::string& exe);

// ---- The tool kept running (-stay_open), one file after another ----------
//
// A kept ExifTool reads each request from its standard input, one argument
// a line, and answers on its standard output: first what a run of its own
// with those arguments prints there, then the line that -echo3 prints after
// the request with its exit status, then "{ready<number>}". (On Windows each
// line may end in CR LF.)

// The arguments that start the tool kept running, reading its requests from
// standard input; `names_as_utf8`: told that file names come as UTF-8 (where
// the system would read them in its ANSI code page).
std::vector<std::string> kept_arguments(bool names_as_utf8);

// What asks a kept tool to end.
inline constexpr std::string_view kGoodbye = "-stay_open\nFalse\n";

// Whether a request carries `path` exactly: the tool reads a line that
// begins with "#" as a comment, trims white space at its front, takes one
// that begins with "-" or U+2212 for an option and splits at line ends, so
// such paths, and those with a CR or LF anywhere, go to a process of their
// own.
bool keepable(std::string_view path);

// The text of request `number` for `args` (tool_arguments of a file, or any
// other command): each argument on a line, then -echo3 with the line that
// gives the status, marked with `mark` (a text no answer can hold), then
// -execute<number>.
std::string request_text(const std::vector<std::string>& args, std::uint64_t number,
                         std::string_view mark);

// Where in `out` request `number`'s "{ready<number>}" line ends, looking
// from `from` on (a line that began before it is found too): the answer is
// complete there. Nothing when it has not come yet.
std::optional<std::size_t> answer_end(std::string_view out, std::uint64_t number,
                                      std::size_t from = 0);

// The parts of a complete answer: what a run of its own would have printed
// on standard output, its exit status, and whether the process wrote more
// after its ready line (which no request asked for: the process can answer
// no more).
struct KeptAnswer {
  std::string_view out;
  int status = 0;
  bool more_after = false;
};

// The parts of `out`, holding the complete answer to request `number` marked
// `mark`; nothing when its status line is not right before its ready line.
std::optional<KeptAnswer> split_answer(std::string_view out, std::uint64_t number,
                                       std::string_view mark);

}  // namespace lumidex::exiftool_cli
