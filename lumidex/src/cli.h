#pragma once

// The command line and the batch driver of lumidex.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "common/progress.h"
#include "lumidex/src/orchestrator.h"

namespace lumidex {

// The usage line, without its line feed.
inline constexpr std::string_view kUsage =
    "usage: lumidex <paths_file> <output_json> <bin_dir> [workers] [simulation_report_json]";

// The settings of one run, taken from the positional arguments unchanged.
struct RunSettings {
  std::string paths_file;
  std::string output_json;
  std::string bin_dir;
  std::uint64_t workers = 8;
  std::optional<std::string> simulation_report_json;
};

// How a message stands on standard error.
enum class ErrorForm {
  report,  // a failure of the run: "Error: ", the message and its causes
  bare,    // the message alone: the usage text, a run that could not start
};

// A message that ends a run: what was being done, and the causes below it
// (outer first), each a text that may span several lines.
struct RunError {
  std::string message;
  std::vector<std::string> causes;
  ErrorForm form = ErrorForm::report;
};

// The usage text, for too few arguments.
RunError usage_error();

// A tool that could not be started, said once per run and tool: "lumidex:
// cannot start \"<tool>\": <reason>; those files get the unknown record".
RunError tool_failure_error(const ToolFailure& failure);

// No worker thread could be started: "Failed building the Runtime: " and the
// system's reason.
RunError start_error(std::string_view reason);

// The worker limit for the 4th argument: 8 when it is absent or not an
// unsigned 64-bit decimal (one leading '+' allowed), 1 for 0.
std::uint64_t workers_from_argument(std::optional<std::string_view> argument);

// The settings for the process arguments (program name first); nothing when
// fewer than three arguments follow the name. Arguments after the 5th are
// ignored.
std::optional<RunSettings> settings_from_arguments(const std::vector<std::string>& args);

// The text of a message: a bare one is its message and a line feed; a
// report is "Error: " and the message, then, when there are causes, a blank
// line, "Caused by:" and the causes, indented by four when there is one and
// numbered "%5d: " (further lines by seven) when there are several, then a
// line feed.
std::string format_error(const RunError& error);

// The one way a lumidex run writes to standard error: format_error(error).
// A stderr that cannot be written is ignored, since the exit code already
// tells of the failure.
void print_error(const RunError& error);

// What the process arguments ask for instead of a run: with exactly one
// argument, "--version" gives "lumidex <version>\n" and "--help" a line of what
// lumidex does followed by the usage text, unless a file system entry of
// that name exists (it is then an argument like any other). Nothing otherwise.
std::optional<std::string> information_text(const std::vector<std::string>& args);

// The status line at a terminal while files are identified: files done out
// of the total, and from the first second on the rate over the run so far.
std::string status_text(const progress::Figures& figures);

// Reads the paths list, identifies every path on at most `workers` threads
// and writes the output document and, when asked, the simulation report.
// While the files are identified, a status line is kept on standard error
// when that is a terminal, and erased before anything else is written.
// Throws pool::StartError when no worker thread can be started.
tl::expected<void, RunError> run_batch(const RunSettings& settings);

// The whole program for the process arguments (program name first): prints
// what information_text gives on standard output, or runs the batch; returns
// the exit code (0 done, 1 run failed, 2 usage). Throws pool::StartError when
// no worker thread can be started.
int run(const std::vector<std::string>& args);

}  // namespace lumidex
