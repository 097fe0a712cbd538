#pragma once

// What the stub tool and the tests that drive it agree on. The stub answers
// from "<its own path>.table" and records every call in a log folder beside
// itself, so both copies in one bin_dir (mediainfo.exe, probecore.exe) share
// one log and one ordering of events.
//
// Log layout, below "<bin_dir>/stublog":
//   events/000000/line, events/000001/line, ...  one folder per event. A
//       process claims the lowest free number by creating the folder, which
//       is atomic on every platform, so the numbers give the real-time order
//       of the events across processes. The line reads either
//       "start <tool> <quoted args>" (the call id is the event number) or
//       "end <call id>"; beside a start's line, "pid" holds the pid of the
//       process that answers it.
//   running/<call id>  present while a call is between its start and end
//       event; it holds the pid of the process that answers.
//   daemons/<pid>      one per process that a "daemon" answer left running.
//   ended/<call id>    created after a call's end event.
//
// How a stub copy is called, as the real tools are:
//   one file: its arguments end with the path; the call is logged and
//       answered as the table says for that path.
//   several files (mediainfo.exe, "--Output=XML" and two paths or more): one
//       call logged with all its arguments; each path's answer is waited
//       for and acted on in turn, and the output is one document: the first
//       answer's header (what its "out" holds before "<media"), each
//       answer's element ("<media" up to its last "</media>" and line end),
//       the first answer's footer. An answer without an element adds its
//       whole "out" instead, which breaks the document as a real tool's odd
//       answer would. The exit code is the first non-zero one.
//   kept running (probecore.exe, "-stay_open True -@ -", maybe after
//       "-charset filename=utf8"): reads requests from stdin, a line each
//       argument, up to "-execute<n>". "-echo3 TEXT" in a request is taken
//       out of its arguments; each request without it ("-ver" alone is
//       answered "12.57" and not logged) is logged and answered as a call of
//       its own with those arguments, then TEXT is printed with "${status}"
//       as its exit code, then "{ready<n>}". "-stay_open False" ends it. With
//       "stay_open": false in the table, the stub does not keep running: it
//       takes "-stay_open True -@ -" for the arguments of a call like any.
//
// Table (JSON): {"default": ANSWER, "paths": {"<last argument>": ANSWER, ...},
//                "stay_open": bool (true)}
// ANSWER fields, all optional:
//   "exit": int (0)        exit code
//   "out", "err": string, or an array of pieces {"text": string, "times": n}
//       or {"byte": 0..255, "times": n} (bytes a JSON string cannot hold)
//   "delay_ms": int (0)    sleep before answering
//   "wait_running": n      wait until n calls are running at once; the first
//                          to see it leaves "running-reached-<n>" in the log
//                          folder, which releases every such wait after it
//   "wait_ended": n        wait until n calls have ended
//   "wait_timeout_ms": int (20000) upper bound of either wait; then go on
//   "action": "exit" | "crash" (std::abort after the output) | "hang"
//       | "spew" (after "err", writes "out" over and over until that fails)
//       | "daemon" (POSIX: first leaves a process in a session of its own,
//         without our streams, that sleeps for a minute; then as "exit")
//       | "quit" (kept running: exits after the output, with no status and
//         no ready line) | "chatter" (kept running: after the answer writes
//         a line more, as if it went on answering)

#include <cstddef>
#include <string>
#include <string_view>

namespace stub_protocol {

inline constexpr std::string_view kLogFolder = "stublog";
inline constexpr std::string_view kEvents = "events";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kEnded = "ended";
inline constexpr std::string_view kDaemons = "daemons";
inline constexpr std::string_view kEventFile = "line";
inline constexpr std::string_view kPidFile = "pid";
inline constexpr std::string_view kTableSuffix = ".table";

inline std::string event_name(std::size_t n) {
  std::string digits = std::to_string(n);
  return std::string(digits.size() < 6 ? 6 - digits.size() : 0, '0') + digits;
}

// One argument in double quotes: backslash, double quote and bytes below 0x20
// or equal to 0x7f escaped (\\, \", \xNN); every other byte as it is.
inline std::string quote(std::string_view arg) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : arg) {
    const auto b = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '"') {
      out += '\\';
      out += ch;
    } else if (b < 0x20 || b == 0x7f) {
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xf];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

}  // namespace stub_protocol
