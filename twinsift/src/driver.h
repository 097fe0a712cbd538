#pragma once

// The run driver: arguments, cache, paths list, the stages in order, the
// result document and the exit code. It owns the entry table and the paths
// list and hands each stage what it needs.

#include <span>
#include <string>
#include <vector>

#include "common/progress.h"
#include "twinsift/src/entry_table.h"
#include "twinsift/src/groups.h"
#include "twinsift/src/paths.h"
#include "twinsift/src/scan.h"

namespace twinsift {

// The status line at a terminal for a stage: its name and files done out of
// the total; where the stage counts bytes also bytes done out of the total
// and, from the first second on, the stage's rate. Nothing before a stage
// has begun.
std::string status_text(const progress::Figures& figures);

// With a cache: every candidate's whole-file hash, stored where the reuse
// rule allows, else read. A new hash is recorded in `table` when the file
// read had the size the scan saw. Files that cannot be read have no pair.
// Throws pool::StartError when no worker can be started.
std::vector<HashedPair> hashes_with_cache(const PathList& paths,
                                          std::vector<SizeCandidate> candidates, EntryTable& table,
                                          progress::Stage* progress = nullptr);

// Without a cache: the whole-file hashes of the candidates that can have a
// twin, found by their first blocks first. The groups they give are those of
// whole-file hashing of every candidate, files changed since the scan
// included, unless a file changes again between its two reads. Throws
// pool::StartError when no worker can be started.
std::vector<HashedPair> hashes_without_cache(const PathList& paths,
                                             std::span<const SizeCandidate> candidates,
                                             progress::Stage* progress = nullptr);

// Runs the program on its arguments (program name first) and returns the
// exit code: 0 done, 1 the paths file cannot be read or the document cannot
// be encoded or written, 2 no argument. A lone --help or --version that
// names nothing on disk prints the help or the version. During the size
// scan and the hashing a status line is kept on standard error when that is
// a terminal, and erased before anything else is written. Throws
// pool::StartError when no worker thread can be started.
int run(const std::vector<std::string>& args);

}  // namespace twinsift
