// Termination on Windows: a console control handler runs the hook and lets
// the default handler end the process; each child's job ends with it.

#include <windows.h>

#include "common/child.h"
#include "common/platform_detail.h"
#include "common/termination.h"

namespace platform::detail {
namespace {

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      end_all_children();
      run_termination_hook();
      break;
    default:
      break;
  }
  // The next handler, the system's, ends the process.
  return FALSE;
}

}  // namespace

void watch_termination() {
  SetConsoleCtrlHandler(on_console_event, TRUE);
}

}  // namespace platform::detail
