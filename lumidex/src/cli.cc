#include "lumidex/src/cli.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <span>

#include "common/document_head.h"
#include "common/platform.h"
#include "common/pool.h"
#include "common/progress.h"
#include "common/status_line.h"
#include "common/text.h"
#include "common/version.h"
#include "lumidex/src/models.h"
#include "lumidex/src/orchestrator.h"
#include "lumidex/src/report.h"

namespace lumidex {
namespace {

constexpr std::uint64_t kDefaultWorkers = 8;
// Kept ExifTool processes at most, or one per processor where there are
// more: about 100 MB each after many kinds of file.
constexpr std::size_t kMostKeptExifTools = 16;

constexpr std::string_view kDescription =
    "lumidex identifies the camera that recorded each media file of a paths list (brand, "
    "model, date, serial) with MediaInfo and ExifTool from bin_dir, and writes the records as "
    "JSON.";
// What --help adds after the usage line: the arguments a first run gets wrong
// without a word, since a tool that cannot be started only makes records
// unknown.
constexpr std::string_view kArguments =
    "  bin_dir: the folder holding mediainfo.exe (MediaInfo) and probecore.exe (ExifTool),\n"
    "    under these names on every system; a tool that cannot be started there is named on\n"
    "    standard error and its files get unknown records. On Linux, lumidex-make-bin-dir DIR\n"
    "    makes one from the installed tools.\n"
    "  workers: how many files are examined at once (default 8).\n";

// `text` with `indent` put after every line feed; the first line is left to
// the caller.
void append_indented(std::string& out, std::string_view text, std::string_view indent) {
  // With an indent of four, "a\nb" becomes "a", a line feed, four spaces and "b", which keeps a
  // cause of several lines in one column.
  for (char c : text) {
    out += c;
    if (c == '\n') {
      out += indent;
    }
  }
}

// Reads the whole paths list; invalid UTF-8 fails like an unreadable file.
tl::expected<std::vector<std::string>, RunError> read_paths_list(const std::string& paths_file) {
  const std::string message = "cannot read paths_file " + paths_file;
  auto bytes = platform::read_file(paths_file);
  if (!bytes) {
    return tl::unexpected(RunError{message, {bytes.error().text}});
  }
  // The whole file is checked before it is split, so one bad byte in any line fails the run
  // instead of dropping that line.
  if (!text::is_valid_utf8(*bytes)) {
    return tl::unexpected(RunError{message, {"stream did not contain valid UTF-8"}});
  }
  std::vector<std::string> paths;
  // The split gives views into `bytes`, which ends with this function, so each line is copied into
  // a string of its own.
  for (std::string_view line : text::split_paths_list(*bytes)) {
    paths.emplace_back(line);
  }
  return paths;
}

// Where a document goes, and what a failure to write it there says.
struct DocumentTarget {
  std::string path;
  std::string message;
};

// The output document's target, then the simulation report's when asked for.
std::vector<DocumentTarget> document_targets(const RunSettings& settings) {
  std::vector<DocumentTarget> targets = {
      {settings.output_json, "cannot write output " + settings.output_json}};
  if (const auto& report = settings.simulation_report_json) {
    targets.push_back({*report, "cannot write simulation report " + *report});
  }
  return targets;
}

// A document is written only over nothing or over a document: never over
// the paths list (the arguments swapped, or the same file named twice) or
// any other file.
tl::expected<void, RunError> check_document_path(const DocumentTarget& target,
                                                 const std::string& paths_file) {
  if (platform::same_file(target.path, paths_file)) {
    return tl::unexpected(RunError{target.message, {"it is the paths file, left unchanged"}});
  }
  if (const auto head = document_head::read_head(target.path);
      head && !replaceable_by_document(*head)) {
    return tl::unexpected(RunError{target.message, {"not a lumidex document, left unchanged"}});
  }
  return {};
}

}  // namespace

std::uint64_t workers_from_argument(std::optional<std::string_view> argument) {
  if (!argument) {
    return kDefaultWorkers;
  }
  const std::optional<std::uint64_t> value = text::parse_u64(*argument);
  if (!value) {
    return kDefaultWorkers;
  }
  // "0" and "+0" give 1 and "12" gives 12, while "-3", "12x" and the empty text have already left
  // above with the default.
  return *value == 0 ? 1 : *value;
}

std::optional<RunSettings> settings_from_arguments(const std::vector<std::string>& args) {
  // The size counts the program name, so a call with just the three required arguments has size 4.
  if (args.size() < 4) {
    return std::nullopt;
  }
  RunSettings settings;
  settings.paths_file = args[1];
  settings.output_json = args[2];
  settings.bin_dir = args[3];
  // The arguments go by position, so a report path can only follow a workers text. A text that is
  // no number, such as "-", fills the place and keeps the default limit.
  settings.workers = workers_from_argument(
      args.size() > 4 ? std::optional<std::string_view>(args[4]) : std::nullopt);
  if (args.size() > 5) {
    settings.simulation_report_json = args[5];
  }
  return settings;
}

RunError usage_error() {
  return RunError{std::string(kUsage), {}, ErrorForm::bare};
}

RunError tool_failure_error(const ToolFailure& failure) {
  return RunError{"lumidex: cannot start \"" + failure.tool + "\": " + failure.error.text +
                      "; those files get the unknown record",
                  {},
                  ErrorForm::bare};
}

RunError start_error(std::string_view reason) {
  return RunError{"Failed building the Runtime: " + std::string(reason), {}, ErrorForm::bare};
}

std::string format_error(const RunError& error) {
  if (error.form == ErrorForm::bare) {
    return error.message + '\n';
  }
  std::string out = "Error: " + error.message;
  if (!error.causes.empty()) {
    out += "\n\nCaused by:";
    if (error.causes.size() == 1) {
      out += "\n    ";
      append_indented(out, error.causes.front(), "    ");
    } else {
      for (std::size_t i = 0; i < error.causes.size(); ++i) {
        // Index 0 prints as four spaces, "0", a colon and a space: seven characters, the same
        // width as the indent of the further lines. Even a 20-digit index fits the buffer with its
        // line feed and end mark.
        char number[32];
        std::snprintf(number, sizeof number, "\n%5zu: ", i);
        out += number;
        append_indented(out, error.causes[i], "       ");
      }
    }
  }
  out += '\n';
  return out;
}

void print_error(const RunError& error) {
  platform::write_stderr(format_error(error));
}

std::optional<std::string> information_text(const std::vector<std::string>& args) {
  if (args.size() != 2 || (args[1] != "--help" && args[1] != "--version")) {
    return std::nullopt;
  }
  // An entry of that name keeps its meaning as an argument. Only an entry the
  // metadata call can see counts: a link that leads nowhere does not.
  if (platform::file_meta(args[1])) {
    return std::nullopt;
  }
  if (args[1] == "--version") {
    return "lumidex " + std::string(version::kVersion) + "\n";
  }
  return std::string(kDescription) + "\n" + std::string(kUsage) + "\n" + std::string(kArguments);
}

std::string status_text(const progress::Figures& figures) {
  std::string text = "lumidex: " + std::to_string(figures.files_done) + "/" +
                     std::to_string(figures.files_total) + " files";
  // Over less than a second the rate says little.
  if (figures.seconds >= 1) {
    text += ", " + status_line::decimal(static_cast<double>(figures.files_done) / figures.seconds) +
            " files/s";
  }
  return text;
}

tl::expected<void, RunError> run_batch(const RunSettings& settings) {
  const std::string mediainfo_exe = platform::join_path(settings.bin_dir, "mediainfo.exe");
  const std::string exiftool_exe = platform::join_path(settings.bin_dir, "probecore.exe");

  auto paths = read_paths_list(settings.paths_file);
  if (!paths) {
    return tl::unexpected(std::move(paths.error()));
  }
  const std::vector<DocumentTarget> targets = document_targets(settings);
  for (const DocumentTarget& target : targets) {
    if (auto checked = check_document_path(target, settings.paths_file); !checked) {
      return checked;
    }
  }

  // What the tools left running (a daemon they started) ends with the run,
  // however it ends.
  struct LeftoversEnded {
    ~LeftoversEnded() { platform::end_leftover_processes(); }
  } leftovers_ended;
  progress::Stage files;
  files.begin("identifying", paths->size());
  status_line::StatusLine status(platform::stderr_is_terminal(), files, status_text);
  std::vector<Identified> identified;
  {
    // A kept ExifTool for each worker, up to what pays: processes beyond
    // the processors mostly wait, and each holds some 100 MB.
    ExifToolPool exiftool(
        exiftool_exe,
        static_cast<std::size_t>(std::min<std::uint64_t>(
            settings.workers, std::max<std::size_t>(kMostKeptExifTools, pool::processors()))));
    Tools tools{mediainfo_exe, exiftool};
    const std::vector<std::size_t> starts = plan_runs(paths->size(), settings.workers);
    // Each slot is filled by its own run of files, so the records come back
    // in list order whatever order the runs finish in; a run that throws
    // leaves its slot empty and its paths without records.
    auto slots = pool::run_bounded(starts.size(), settings.workers, [&](std::size_t r) {
      const std::size_t end = r + 1 < starts.size() ? starts[r + 1] : paths->size();
      return identify_files(std::span(*paths).subspan(starts[r], end - starts[r]), tools,
                            [&] { files.add(1); });
    });
    for (auto& slot : slots) {
      if (slot) {
        std::move(slot->begin(), slot->end(), std::back_inserter(identified));
      }
    }
  }
  status.clear();
  std::vector<MediaIdentity> identities;
  identities.reserve(identified.size());
  std::vector<std::string> failed_tools;
  for (Identified& file : identified) {
    // A tool folder without its tools would otherwise look like media that
    // no camera wrote: each tool that could not be started is named once.
    if (const auto& failure = file.failure;
        failure &&
        std::find(failed_tools.begin(), failed_tools.end(), failure->tool) == failed_tools.end()) {
      failed_tools.push_back(failure->tool);
      print_error(tool_failure_error(*failure));
    }
    identities.push_back(std::move(file.identity));
  }

  // The report is written after the output, so when both name one file the
  // report is what it holds.
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const std::string text =
        i == 0 ? document_text(identities) : document_text(build_simulation_report(identities));
    if (auto written = platform::write_file(targets[i].path, text); !written) {
      return tl::unexpected(RunError{targets[i].message, {written.error().text}});
    }
  }
  return {};
}

int run(const std::vector<std::string>& args) {
  if (const std::optional<std::string> information = information_text(args)) {
    if (auto written = platform::write_stdout(*information); !written) {
      print_error({"cannot write standard output", {written.error().text}});
      return 1;
    }
    return 0;
  }
  const std::optional<RunSettings> settings = settings_from_arguments(args);
  if (!settings) {
    print_error(usage_error());
    return 2;
  }
  // An item that threw inside the pool is no error here, so a batch with missing records still
  // ends with 0 when its documents are written.
  if (auto done = run_batch(*settings); !done) {
    print_error(done.error());
    return 1;
  }
  return 0;
}

}  // namespace lumidex
