#pragma once

// What happens when the process is told to end: by a signal on POSIX
// (SIGINT, SIGTERM, SIGHUP, SIGQUIT), by the console on Windows (Ctrl-C,
// Ctrl-Break, its window closing, logoff or shutdown). Every child process of
// the layer is ended with everything it started, then the hook runs, then the
// process ends as the signal says (POSIX: its default action, so a shell sees
// 130 for SIGINT and 143 for SIGTERM; Windows: the console's default end). A
// signal that was ignored when the process started stays ignored. A second
// such signal while the first is being handled ends the process at once.

#include <functional>

namespace platform {

// The one hook, for what must be put right on the screen before the end (a
// status line erased). Runs on a thread of its own while the others go on.
// A later call replaces it; an empty function removes it, waiting for a call
// under way to finish.
void set_termination_hook(std::function<void()> hook);

}  // namespace platform
