#pragma once

// The ExifTool detector: make, model, capture date and serial from the tool's
// JSON answer, for any camera.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "lumidex/src/detectors/outcome.h"
#include "lumidex/src/models.h"

namespace lumidex::exiftool_cli {

// The tool's arguments for one file (the program itself not included).
std::vector<std::string> tool_arguments(const std::string& path);

// The first of `keys` whose value in `object` is a JSON string that is not
// blank, trimmed. Values of any other JSON type count as absent.
std::optional<std::string> pick_string(const nlohmann::json& object,
                                       std::initializer_list<std::string_view> keys);

// The identity in one finished run's answer, or nothing when the exit code is
// not 0, stdout is not one JSON array (strict UTF-8, no BOM), its first
// element is not an object, or it has neither a Make nor a Model text. The record's path is `path`
// as given.
std::optional<MediaIdentity> parse_answer(int exit_code, std::string_view out,
                                          const std::string& path);

// Runs the tool at `exe` on the file; an error when the tool cannot be run.
DetectOutcome detect(const std::string& path, const std::string& exe);

}  // namespace lumidex::exiftool_cli
