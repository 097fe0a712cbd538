#include "lumidex/src/detectors/exiftool_cli.h"

#include <nlohmann/json.hpp>

#include "common/text.h"
#include "lumidex/src/date_utils.h"

namespace lumidex::exiftool_cli {

std::vector<std::string> tool_arguments(const std::string& path) {
  return {"-j",
          "-Make",
          "-Model",
          "-MediaCreateDate",
          "-CreateDate",
          "-DateTimeOriginal",
          "-SerialNumber",
          platform::tool_argument_path(path)};
}

std::optional<std::string> pick_string(const nlohmann::json& object,
                                       std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) {
    return std::nullopt;
  }
  for (std::string_view key : keys) {
    const auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) {
      continue;
    }
    const std::string_view value = text::trim(it->get_ref<const std::string&>());
    if (!value.empty()) {
      return std::string(value);
    }
  }
  return std::nullopt;
}

std::optional<MediaIdentity> parse_answer(int exit_code, std::string_view out,
                                          const std::string& path) {
  if (exit_code != 0) {
    return std::nullopt;
  }
  // The parser would skip a byte-order mark silently; a strict JSON reader
  // does not, and the answer must be plain JSON. The parser and the value
  // tree's destructor both work without recursion, so no nesting depth can
  // exhaust a worker's stack.
  if (out.starts_with("\xEF\xBB\xBF")) {
    return std::nullopt;
  }
  // Non-throwing parse: invalid UTF-8, trailing text and number overflow all
  // come back as a discarded value.
  const nlohmann::json answer = nlohmann::json::parse(out, nullptr, false);
  if (answer.is_discarded() || !answer.is_array() || answer.empty() ||
      !answer.front().is_object()) {
    return std::nullopt;
  }
  const nlohmann::json& tags = answer.front();
  auto make = pick_string(tags, {"Make"});
  auto model = pick_string(tags, {"Model"});
  if (!make && !model) {
    return std::nullopt;
  }
  const auto raw_date = pick_string(tags, {"MediaCreateDate", "CreateDate", "DateTimeOriginal"});
  std::optional<std::string> date = raw_date ? normalize_ymd(*raw_date) : std::nullopt;
  auto serial = pick_string(tags, {"SerialNumber"});

  return MediaIdentity{path,
                       make ? std::move(*make) : "Unknown",
                       model ? std::move(*model) : "Unknown",
                       date ? std::move(*date) : "NO_DATE",
                       IdentitySource::exiftool,
                       IdentityStatus::Fallback,
                       serial ? std::move(*serial) : std::string()};
}

DetectOutcome detect(const std::string& path, const std::string& exe) {
  return run_tool(exe, tool_arguments(path), [&path](int exit_code, std::string_view out) {
    return parse_answer(exit_code, out, path);
  });
}

}  // namespace lumidex::exiftool_cli
