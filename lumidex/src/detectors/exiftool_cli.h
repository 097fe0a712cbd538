#pragma once

// The ExifTool detector: make, model, capture date and serial from the tool's
// JSON answer, for any camera.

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

// Runs the tool at `exe` on the file; an error when the tool cannot be run.
DetectOutcome detect(const std::string& path, const std::string& exe);

}  // namespace lumidex::exiftool_cli
