#pragma once

// The one place that talks to the operating system. Every path and every
// argument crosses this interface as UTF-8; the implementations convert to
// the native form (*_posix.cc, *_win32.cc). No OS type appears in these
// headers, so callers build unchanged on every platform.

#include "common/console.h"
#include "common/files.h"
#include "common/os_error.h"
#include "common/process.h"
#include "common/storage.h"
#include "common/termination.h"
