#pragma once

// The run's ExifTool: processes kept running, each answering one file after
// another, instead of a new process per file, whose start is most of the
// tool's time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/platform.h"
#include "lumidex/src/detectors/outcome.h"

namespace lumidex {

// How many files a kept process answers before a new one takes its place:
// the tool's memory grows with the kinds of file it has read (20 MB after
// one, 90 MB after 185 of many kinds, flat from there).
inline constexpr std::size_t kAnswersPerProcess = 500;

// How long a new kept process has to answer its first request, which asks
// for nothing but the tool's version; a tool that does not answer it by
// then, or ends first, does not keep running (a wrapper that ignores the
// option, an old build), and the run goes on with a process per file.
inline constexpr std::chrono::seconds kFirstAnswerLimit{10};

// The kept processes of one run and the way each file reaches the tool. At
// most `kept` processes live at once, each used by one worker at a time; a
// worker that finds none free while `kept` are busy runs a process of its
// own for the file, as does a file whose path a request cannot carry
// (exiftool_cli::keepable) and every file once the tool has shown that it
// does not keep running. Every request has the limits of a tool run.
class ExifToolPool {
 public:
  ExifToolPool(std::string exe, std::size_t kept);
  // Asks every kept process to end, and waits for them side by side.
  ~ExifToolPool();
  ExifToolPool(const ExifToolPool&) = delete;
  ExifToolPool& operator=(const ExifToolPool&) = delete;

  // The tool's answer for one file, as exiftool_cli::detect gives it. A kept
  // process that ends, passes a limit or breaks the protocol in its answer
  // costs that file what a failed run would (nothing), and is replaced for
  // the next; one that was ended before the request was sent costs nothing:
  // the file gets a process of its own.
  DetectOutcome detect(const std::string& path);

  const std::string& exe() const { return m_exe; }

 private:
  struct Kept {
    platform::KeptProcess process;
    // What marks this process's status lines; no file can print it.
    std::string mark;
    std::uint64_t next_request = 1;
    std::size_t answered = 0;
  };

  // An idle process, a new one, or none (all busy, or the tool does not
  // keep running).
  std::optional<Kept> lease();
  // A new process that answered its first request; nothing otherwise.
  std::optional<Kept> start();
  // Done with for now: idle again, or ended once it has answered enough.
  void give_back(Kept kept);
  // Gone: its place is free for a new one.
  void drop();

  const std::string m_exe;
  const std::size_t m_kept;
  std::mutex m_lock;
  std::vector<Kept> m_idle;
  std::size_t m_alive = 0;
  std::atomic<bool> m_refused{false};
};

}  // namespace lumidex
