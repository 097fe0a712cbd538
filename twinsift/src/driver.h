#pragma once

// The run driver: arguments, cache, paths list, the stages in order, the
// result document and the exit code.

#include <string>
#include <vector>

namespace twinsift {

// Runs the program on its arguments (program name excluded) and returns the
// exit code: 0 done, 1 the paths file cannot be read or the document cannot
// be encoded, 2 no argument. Throws pool::StartError when no worker thread
// can be started.
int run(const std::vector<std::string>& args);

}  // namespace twinsift
