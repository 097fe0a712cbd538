/*
 * Turns the JSON that ExifTool prints for a file into a MediaIdentity, and frames the same
 * exchange for a tool that is kept running. parse_answer judges the exit status, reads the first
 * object of the answer and picks the tags from it. For a kept tool, request_text writes the
 * command with a number and a mark, answer_end finds where that number's answer is complete, and
 * split_answer recovers the output and status. No state is held between calls, so the caller must
 * pass the same number and mark when asking and when splitting.
 */
#include "lumidex/src/detectors/exiftool_cli.h"

#include "common/json_reader.h"
#include "common/text.h"
#include "lumidex/src/date_utils.h"

namespace lumidex::exiftool_cli {

std::vector<std::string> tool_arguments(const std::string& path) {
  // The tag names asked for here are the keys parse_answer looks up, so a change must be made in
  // both places.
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
  if (reader.next() != Token::BeginArray || reader.next() != Token::BeginObject) {
    return std::nullopt;
  }
  StringMembers members;
  // An error or an early end of input is not a Key either, so a cut-off object leaves through the
  // return below instead of looping.
  for (Token t = reader.next(); t != Token::EndObject; t = reader.next()) {
    if (t != Token::Key) {
      return std::nullopt;
    }
    std::string name(reader.text());
    const Token value = reader.next();
    if (value == Token::String) {
      members.insert_or_assign(std::move(name), std::string(reader.text()));
    } else if (reader.skip(value)) {
      // This replaces an earlier string as well: {"Make":"A","Make":5} leaves Make present but
      // without text.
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
  // The tag is chosen before its text is parsed, so the first one that is not blank decides:
  // "2024:03:05 10:11:12" gives 2024-03-05, and a text without a date gives NO_DATE whatever the
  // later tags hold.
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

std::vector<std::string> kept_arguments(bool names_as_utf8) {
  std::vector<std::string> args;
  if (names_as_utf8) {
    args = {"-charset", "filename=utf8"};
  }
  // "-@ -" makes standard input the argument file, and "-stay_open True" keeps the tool reading it
  // after an -execute.
  args.insert(args.end(), {"-stay_open", "True", "-@", "-"});
  return args;
}

bool keepable(std::string_view path) {
  constexpr std::string_view kMinus = "\xE2\x88\x92";  // U+2212
  // front() needs the empty test before it. U+2212 takes three bytes in UTF-8, so it is compared
  // as a prefix and not as one char.
  return !path.empty() && path.front() != '#' && path.front() != '-' &&
         path.find_first_of("\r\n") == std::string_view::npos &&
         std::string_view(" \t\v\f").find(path.front()) == std::string_view::npos &&
         !path.starts_with(kMinus);
}

namespace {

// The status line's text before the status.
std::string status_prefix(std::string_view mark) {
  return "{status " + std::string(mark) + " ";
}

}  // namespace

std::string request_text(const std::vector<std::string>& args, std::uint64_t number,
                         std::string_view mark) {
  std::string text;
  for (const std::string& arg : args) {
    text += arg;
    text += '\n';
  }
  // The tool puts its exit status in place of ${status}, and the brace after it closes the line:
  // with mark M and status 0 it prints {status M 0}.
  text += "-echo3\n" + status_prefix(mark) + "${status}}\n-execute" + std::to_string(number) + "\n";
  return text;
}

namespace {

// `text` without the line end at its back (LF or CR LF); nothing when it
// has none.
std::optional<std::string_view> without_line_end(std::string_view text) {
  if (!text.ends_with('\n')) {
    return std::nullopt;
  }
  text.remove_suffix(1);
  if (text.ends_with('\r')) {
    text.remove_suffix(1);
  }
  return text;
}

}  // namespace

std::optional<std::size_t> answer_end(std::string_view out, std::uint64_t number,
                                      std::size_t from) {
  // The closing brace is part of the marker, so request 1 does not match {ready12}.
  const std::string ready = "{ready" + std::to_string(number) + "}";
  for (std::size_t at = out.find(ready, from > ready.size() ? from - ready.size() : 0);
       at != std::string_view::npos; at = out.find(ready, at + 1)) {
    if (at != 0 && out[at - 1] != '\n') {
      continue;
    }
    std::string_view after = out.substr(at + ready.size());
    if (after.starts_with("\r")) {
      after.remove_prefix(1);
    }
    if (after.starts_with("\n")) {
      // `after` begins at the line feed, so this is the offset just past it: for x, LF, {ready7},
      // CR, LF the result is 12 - 1 + 1 = 12.
      return out.size() - after.size() + 1;
    }
  }
  return std::nullopt;
}

std::optional<KeptAnswer> split_answer(std::string_view out, std::uint64_t number,
                                       std::string_view mark) {
  const std::optional<std::size_t> end = answer_end(out, number);
  if (!end) {
    return std::nullopt;
  }
  const std::string ready = "{ready" + std::to_string(number) + "}";
  std::string_view rest = *without_line_end(out.substr(0, *end));
  rest.remove_suffix(ready.size());
  // The status line: the prefix, the status in digits, "}" and its line end.
  const auto status_line = without_line_end(rest);
  const std::string prefix = status_prefix(mark);
  // The last prefix is taken, and it need not start a line: output without a line end of its own
  // runs straight into it, so abc{status M 0} gives the output abc and status 0.
  const std::size_t at = status_line ? status_line->rfind(prefix) : std::string_view::npos;
  if (at == std::string_view::npos) {
    return std::nullopt;
  }
  std::string_view status = status_line->substr(at + prefix.size());
  if (!status.ends_with('}')) {
    return std::nullopt;
  }
  status.remove_suffix(1);
  const std::optional<std::uint64_t> value = text::parse_u64(status);
  // A status above 255 or with a leading '+' is refused here even where parse_u64 accepts it.
  if (!value || status.empty() || status.front() == '+' || *value > 255) {
    return std::nullopt;
  }
  // The output is a view into `out`, so the caller's buffer must outlive the answer.
  return KeptAnswer{out.substr(0, at), static_cast<int>(*value), *end < out.size()};
}

}  // namespace lumidex::exiftool_cli
