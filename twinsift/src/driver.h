#pragma once

// The run driver: arguments, cache, paths list, the stages in order, the
// result document and the exit code.

#include <string>
#include <vector>

#include "common/progress.h"

namespace twinsift {

// The status line at a terminal for a stage: its name and files done out of
// the total; where the stage counts bytes also bytes done out of the total
// and, from the first second on, the stage's rate. Nothing before a stage
// has begun.
std::string status_text(const progress::Figures& figures);

// Runs the program on its arguments (program name excluded) and returns the
// exit code: 0 done, 1 the paths file cannot be read or the document cannot
// be encoded, 2 no argument. During the size scan and the hashing a status
// line is kept on standard error when that is a terminal, and erased before
// anything else is written. Throws pool::StartError when no worker thread
// can be started.
int run(const std::vector<std::string>& args);

}  // namespace twinsift
