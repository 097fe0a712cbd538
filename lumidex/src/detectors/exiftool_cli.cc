/*
 * Asks ExifTool about one file and turns its JSON answer into a MediaIdentity. detect runs the
 * program and passes exit code and output to parse_answer, which reads the tags with
 * first_object_members, chooses texts with pick_string and shortens the date with normalize_ymd. A
 * missing make and model end in no identity, while a missing date or serial only leaves its
 * placeholder.
 */
#include "lumidex/src/detectors/exiftool_cli.h"

#include "common/json_reader.h"
#include "common/text.h"
#include "lumidex/src/date_utils.h"

namespace lumidex::exiftool_cli {

std::vector<std::string> tool_arguments(const std::string& path) {
  // The order of the tags sets no priority; that lies in the key lists of parse_answer, whose
  // names must match these.
  return {"-j",
          "-Make",
          "-Model",
          "-MediaCreateDate",
          "-CreateDate",
          "-DateTimeOriginal",
          "-SerialNumber",
          platform::tool_argument_path(path)};
}

std::optional<StringMembers> first_object_members(std::string_view answer) {
  using json_reader::Token;
  // Read to the end even once the first object is complete: an answer that is
  // not entirely valid JSON is unusable as a whole.
  json_reader::Reader reader(answer);
  // An empty array stops here too, since its second token is not the start of an object.
  if (reader.next() != Token::BeginArray || reader.next() != Token::BeginObject) {
    return std::nullopt;
  }
  StringMembers members;
  for (Token t = reader.next(); t != Token::EndObject; t = reader.next()) {
    if (t != Token::Key) {
      return std::nullopt;
    }
    // Copied before the next token is read, because text() then gives the value's text.
    std::string name(reader.text());
    const Token value = reader.next();
    if (value == Token::String) {
      members.insert_or_assign(std::move(name), std::string(reader.text()));
    } else if (reader.skip(value)) {
      // The empty entry also replaces an earlier string of the same name, so the last value wins
      // whatever its type.
      members.insert_or_assign(std::move(name), std::nullopt);
    } else {
      return std::nullopt;
    }
  }
  for (Token t = reader.next(); t != Token::End; t = reader.next()) {
    if (t == Token::Error) {
      return std::nullopt;
    }
  }
  return members;
}

std::optional<std::string> pick_string(const StringMembers& object,
                                       std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const auto it = object.find(key);
    if (it == object.end() || !it->second) {
      continue;
    }
    const std::string_view value = text::trim(*it->second);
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
  const std::optional<StringMembers> tags = first_object_members(out);
  if (!tags) {
    return std::nullopt;
  }
  auto make = pick_string(*tags, {"Make"});
  auto model = pick_string(*tags, {"Model"});
  if (!make && !model) {
    return std::nullopt;
  }
  // The first tag with text is taken before its form is known: "2024:05:01 10:00:00" becomes
  // 2024-05-01, but a text without a date gives NO_DATE and the later tags are not tried.
  const auto raw_date = pick_string(*tags, {"MediaCreateDate", "CreateDate", "DateTimeOriginal"});
  std::optional<std::string> date = raw_date ? normalize_ymd(*raw_date) : std::nullopt;
  auto serial = pick_string(*tags, {"SerialNumber"});

  return MediaIdentity{.path = path,
                       .brand = make ? std::move(*make) : "Unknown",
                       .model = model ? std::move(*model) : "Unknown",
                       .date_ymd = date ? std::move(*date) : "NO_DATE",
                       .source = IdentitySource::exiftool,
                       .status = IdentityStatus::Fallback,
                       .instance_id = serial ? std::move(*serial) : std::string()};
}

DetectOutcome detect(const std::string& path, const std::string& exe) {
  return run_tool(exe, tool_arguments(path), [&path](int exit_code, std::string_view out) {
    return parse_answer(exit_code, out, path);
  });
}

}  // namespace lumidex::exiftool_cli
