/*
 * Recognises footage from a fixed set of Sony cameras in MediaInfo's XML report and makes a
 * certified identity of it. parse_report does the reading: it takes tag texts with extract_tag and
 * gives nothing unless parse_sony_model finds a known code; only then are date and serial filled
 * in. detect runs the tool for one file, while detect_batch runs it once for several and has
 * split_batch cut the joint report into one document per file, which parse_report reads like any
 * other. A batch is all or nothing: a report that does not match the paths in order yields no
 * outcomes.
 */
#include "lumidex/src/detectors/mediainfo_cli.h"

#include <array>
#include <cstddef>
#include <utility>

#include "common/text.h"
#include "lumidex/src/date_utils.h"

namespace lumidex::mediainfo_cli {
namespace {

// Scans once from left to right and does not look again at text it has put in. `from` must not be
// empty, or the search would find the same place for ever.
std::string replace_all(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t start = 0;
  for (std::size_t hit = s.find(from); hit != std::string_view::npos; hit = s.find(from, start)) {
    out.append(s.substr(start, hit - start)).append(to);
    start = hit + from.size();
  }
  out.append(s.substr(start));
  return out;
}

char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    c = ascii_upper(c);
  }
  return out;
}

// Whether the full Unicode upper-casing of `word` begins with "VERSION".
// Besides ASCII letters, only U+017F (long s, to "S") and U+0131 (dotless i,
// to "I") upper-case to text that can stand in that prefix; every other
// character's upper case either holds none of its letters or could not line
// up with them (U+00DF gives "SS", but "VERSS" is no prefix of it).
bool is_version_mark(std::string_view word) {
  constexpr std::string_view kMark = "VERSION";
  std::size_t matched = 0;
  // A word that ends early leaves `matched` below 7, so VER is no mark, while Version2.00 is one
  // because nothing after the prefix is looked at.
  while (matched < kMark.size() && !word.empty()) {
    const text::Decoded d = text::decode_one(word);
    char32_t upper = d.c;
    if (d.c >= U'a' && d.c <= U'z') {
      upper = d.c - U'a' + U'A';
    } else if (d.c == U'\u017F') {
      upper = U'S';
    } else if (d.c == U'\u0131') {
      upper = U'I';
    }
    if (upper != static_cast<char32_t>(kMark[matched])) {
      return false;
    }
    ++matched;
    word.remove_prefix(d.length);
  }
  return matched == kMark.size();
}

bool is_serial_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

}  // namespace

std::vector<std::string> tool_arguments(const std::string& path) {
  return {"--Output=XML", platform::tool_argument_path(path)};
}

std::optional<std::string> extract_tag(std::string_view report, std::string_view name) {
  std::string start_tag = "<";
  start_tag.append(name).append(">");
  std::string end_tag = "</";
  end_tag.append(name).append(">");
  // The start tag must be bare: one with attributes does not match. The first occurrence wins, and
  // the end tag is sought only behind it.
  const std::size_t start = report.find(start_tag);
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  const std::size_t content = start + start_tag.size();
  const std::size_t end = report.find(end_tag, content);
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  std::string value = replace_all(report.substr(content, end - content), "&lt;", "<");
  value = replace_all(value, "&gt;", ">");
  // The ampersand has to come last: &amp;lt; stands for the text &lt;, and decoding &amp; first
  // would turn it into <.
  value = replace_all(value, "&amp;", "&");
  const std::string_view trimmed = text::trim(value);
  if (trimmed.empty()) {
    return std::nullopt;
  }
  return std::string(trimmed);
}

std::optional<std::string> parse_sony_model(std::string_view attributes) {
  // The codes hold only M, P, C, digits and '-'. No character but ASCII m, p
  // and c upper-cases to text containing M, P or C, and digits and '-' have no
  // case, so ASCII upper-casing finds exactly the codes that full Unicode
  // upper-casing would.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kModels{{
      {"MPC-2610", "BURANO"},
      {"MPC-3610", "VENICE 1"},
      {"MPC-3628", "VENICE 2"},
      {"MPC-3620", "VENICE 2"},
  }};
  const std::string upper = ascii_upper(attributes);
  // Table order decides, not the place in the text: attributes holding both MPC-3610 and mpc-2610
  // give BURANO.
  for (const auto& [code, model] : kModels) {
    if (upper.find(code) != std::string::npos) {
      return std::string(model);
    }
  }
  return std::nullopt;
}

std::string parse_serial(std::string_view attributes) {
  const std::vector<std::string_view> words = text::split_white_space(attributes);
  // Goes from the last word back, so the qualifying word nearest the end wins: "MPC-3628 00ab123
  // Version2.00" passes over the version word and returns 00AB123.
  for (auto it = words.rbegin(); it != words.rend(); ++it) {
    if (is_version_mark(*it)) {
      continue;
    }
    const std::string_view word = text::trim(*it);
    if (word.size() <= 3) {
      continue;
    }
    bool qualifies = true;
    for (char c : word) {
      qualifies = qualifies && is_serial_char(c);
    }
    if (qualifies) {
      // All ASCII, so ASCII upper-casing is the full upper-casing here.
      return ascii_upper(word);
    }
  }
  return std::string();
}

std::optional<MediaIdentity> parse_report(int exit_code, std::string_view out,
                                          const std::string& path) {
  if (exit_code != 0) {
    return std::nullopt;
  }
  const std::string report = text::to_utf8_lossy(out);
  const std::optional<std::string> attributes = extract_tag(report, "CameraAttributes_FirstFrame");
  // Without the tag the text is empty, no model code is found and the file gets no identity. The
  // view stays valid for parse_serial below because `attributes` lives until the return.
  const std::string_view attributes_text = attributes ? std::string_view(*attributes) : "";
  std::optional<std::string> model = parse_sony_model(attributes_text);
  if (!model) {
    return std::nullopt;
  }
  std::optional<std::string> raw_date = extract_tag(report, "Recorded_Date");
  // A blank Recorded_Date counts as missing too, but one that holds text without a date does not
  // bring in Encoded_Date.
  if (!raw_date) {
    raw_date = extract_tag(report, "Encoded_Date");
  }
  std::optional<std::string> date = raw_date ? normalize_ymd(*raw_date) : std::nullopt;

  return MediaIdentity{.path = path,
                       .brand = "Sony",
                       .model = std::move(*model),
                       .date_ymd = date ? std::move(*date) : "NO_DATE",
                       .source = IdentitySource::mediainfo,
                       .status = IdentityStatus::Certified,
                       .instance_id = parse_serial(attributes_text)};
}

DetectOutcome detect(const std::string& path, const std::string& exe) {
  return run_tool(exe, tool_arguments(path), [&path](int exit_code, std::string_view out) {
    return parse_report(exit_code, out, path);
  });
}

bool batchable(std::string_view path, bool regular_file) {
  // split_batch expects one media element per path, and batch_arguments passes paths unchanged, so
  // one with a leading '-' would be read as an option.
  return regular_file && !path.empty() && path.front() != '-';
}

std::size_t command_line_share(std::string_view path) {
  return path.size() + 3;
}

std::vector<std::string> batch_arguments(std::span<const std::string> paths) {
  std::vector<std::string> args = {"--Output=XML"};
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

namespace {

// `text` as the tool writes it in an attribute.
std::string xml_attribute(std::string_view text) {
  std::string out;
  // Going character by character keeps the ampersand of an entity from being escaped again: a&b's
  // becomes a&amp;b&apos;s.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> split_batch(std::string_view out,
                                                    std::span<const std::string> paths) {
  constexpr std::string_view kOpen = "<media ref=\"";
  constexpr std::string_view kClose = "</media>";
  const std::size_t first = out.find(kOpen);
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string_view> elements;
  std::size_t at = first;
  for (const std::string& path : paths) {
    // Element text is escaped, so its end tag is the first one after it.
    const std::string start = std::string(kOpen) + xml_attribute(path) + "\">";
    const std::size_t close = out.find(kClose, at);
    // An element must begin exactly where the one before it ended and name the expected path, so a
    // missing or reordered file fails the whole split instead of giving one file's data to
    // another.
    if (!out.substr(at).starts_with(start) || close == std::string_view::npos) {
      return std::nullopt;
    }
    std::size_t end = close + kClose.size();
    if (out.substr(end).starts_with("\r\n")) {
      end += 2;
    } else if (out.substr(end).starts_with("\n")) {
      end += 1;
    } else {
      return std::nullopt;
    }
    elements.push_back(out.substr(at, end - at));
    at = end;
  }
  const std::string_view header = out.substr(0, first);
  const std::string_view footer = out.substr(at);
  // A leftover element means the report covers more than the paths asked for. This also refuses an
  // empty list of paths, since the first element then falls into the footer.
  if (footer.find("<media") != std::string_view::npos) {
    return std::nullopt;
  }
  std::vector<std::string> documents;
  for (const std::string_view element : elements) {
    // The shared header, one element and the shared footer together have the shape of a report on
    // a single file.
    documents.push_back(std::string(header).append(element).append(footer));
  }
  return documents;
}

std::optional<std::vector<DetectOutcome>> detect_batch(std::span<const std::string> paths,
                                                       const std::string& exe) {
  auto run = platform::run_process(exe, batch_arguments(paths), kToolTimeLimit, kToolOutputCap,
                                   kToolErrorKeep);
  if (!run) {
    // When the process itself fails to run, each path gets that same error. An empty optional,
    // below, means instead that the run gave no usable report for the batch.
    return std::vector<DetectOutcome>(paths.size(), tl::unexpected(run.error()));
  }
  if (run->timed_out || run->output_capped || run->exit_code != 0) {
    return std::nullopt;
  }
  const auto documents = split_batch(run->out, paths);
  if (!documents) {
    return std::nullopt;
  }
  std::vector<DetectOutcome> outcomes;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The exit code was checked above for the whole run, hence the 0. Outcomes stand in the order
    // of `paths`.
    outcomes.push_back(parse_report(0, (*documents)[i], paths[i]));
  }
  return outcomes;
}

}  // namespace lumidex::mediainfo_cli
