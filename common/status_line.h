#pragma once

// One status line at a terminal: drawn when it starts, redrawn from a thread
// of its own a few times a second, and erased before anything else is
// written to the stream. Drawing uses nothing but a carriage return and
// spaces, so any terminal or console shows it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "common/progress.h"

namespace status_line {

// The longest text drawn, in ASCII characters: one short of an 80-column
// terminal, so the line never wraps and a carriage return reaches its start.
inline constexpr std::size_t kMaxWidth = 79;
// How often the line is redrawn.
inline constexpr std::chrono::milliseconds kInterval{250};

// The line's text for a stage's figures (ASCII only); an empty text leaves
// the line as it is.
using Render = std::function<std::string(const progress::Figures&)>;
// Takes the bytes that draw or erase the line.
using Writer = std::function<void(std::string_view)>;

// Writes to standard error; a failed write is ignored, as the line is only
// for people.
void write_stderr(std::string_view bytes);

// "12.3" below 100, "123" from there on: a figure for people to read.
std::string decimal(double value);

class StatusLine {
 public:
  // Disabled, it does nothing: no thread, no bytes. Enabled, a thread of its
  // own draws render(stage) at once and again every `interval` until clear().
  // A thread that cannot be started means no line, never a failure.
  StatusLine(bool enabled, const progress::Stage& stage, Render render,
             Writer write = status_line::write_stderr,
             std::chrono::milliseconds interval = kInterval);
  ~StatusLine();
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // True while the line is being kept: enabled, its thread started and not
  // yet cleared.
  bool active() const { return m_thread.joinable(); }

  // Stops redrawing and erases the line, leaving the cursor where the line
  // began; nothing is written after. Call it before anything else is written
  // to the stream. When the process is told to end, the line is erased so
  // too (termination.h).
  void clear() noexcept;

 private:
  void keep_drawing();
  void draw(std::string text);
  // Writes what erases the line shown, if any; with m_mutex held.
  void erase() noexcept;

  const progress::Stage& m_stage;
  Render m_render;
  Writer m_write;
  std::chrono::milliseconds m_interval;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_stop = false;
  // What the terminal shows now; under m_mutex.
  std::string m_shown;
  std::thread m_thread;
};

}  // namespace status_line
