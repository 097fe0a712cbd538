#pragma once

// The MediaInfo detector: certifies the Sony cinema cameras whose model codes
// appear in the camera attributes of the tool's XML report.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lumidex/src/detectors/outcome.h"
#include "lumidex/src/models.h"

namespace lumidex::mediainfo_cli {

// The tool's arguments for one file (the program itself not included).
std::vector<std::string> tool_arguments(const std::string& path);

// The trimmed content of the first <name>...</name> in the report, with
// &lt; &gt; &amp; decoded in that order; nothing when the start tag (exactly,
// without attributes) or its end tag is missing, or the content is blank.
std::optional<std::string> extract_tag(std::string_view report, std::string_view name);

// The model name of the first known code (in table order, not text order)
// that the upper-cased text contains; nothing when none does.
std::optional<std::string> parse_sony_model(std::string_view attributes);

// The last white-space separated word that is not a version mark, is longer
// than 3 bytes and holds only ASCII letters, digits, '-' and '_', upper-cased;
// the empty text when there is none.
std::string parse_serial(std::string_view attributes);

// The identity in one finished run's report, or nothing when the exit code is
// not 0 or the camera attributes name no known model. `out` may hold invalid
// UTF-8. The record's path is `path` as given.
std::optional<MediaIdentity> parse_report(int exit_code, std::string_view out,
                                          const std::string& path);

// Runs the tool at `exe` on the file alone; an error when the tool cannot be
// run.
DetectOutcome detect(const std::string& path, const std::string& exe);

// ---- Several files in one run ---------------------------------------------
//
// Given several paths, the tool prints one document: its header, one
// <media ref="..."> element per path in argument order, its footer; and the
// header, a file's element and the footer are the document that file gets
// alone. (A folder would give an element per file in it, a missing file an
// empty one: only regular files go into a batch.)

// The most files in one run, and the longest command line it may take, in
// bytes (Windows allows 32,767 characters, fewer than the bytes of their
// UTF-8).
inline constexpr std::size_t kMaxBatchFiles = 24;
inline constexpr std::size_t kMaxBatchCommandLine = 32000;

// Whether a file may go into a run with others: a regular file (what a look
// at it found) whose path goes to the tool as it is (no leading "-").
bool batchable(std::string_view path, bool regular_file);

// What `path` adds to a command line: its bytes, two quotes and a space.
std::size_t command_line_share(std::string_view path);

// The tool's arguments for several files at once.
std::vector<std::string> batch_arguments(std::span<const std::string> paths);

// The document each of `paths` would get alone, cut from the one a run over
// all of them printed; nothing unless it holds exactly one element per path,
// in order, each naming its path as the tool writes it in XML.
std::optional<std::vector<std::string>> split_batch(std::string_view out,
                                                    std::span<const std::string> paths);

// One run over `paths`, within the limits of one tool run: each file's
// outcome, or the error for each when the tool cannot be started. Nothing
// when the run fails as a whole (a limit passed, a crash, a non-zero exit, a
// document split_batch refuses): each file is then run alone.
std::optional<std::vector<DetectOutcome>> detect_batch(std::span<const std::string> paths,
                                                       const std::string& exe);

}  // namespace lumidex::mediainfo_cli
