#include "common/status_line.h"

#include <array>
#include <cstdio>
#include <utility>

#include "common/platform.h"

namespace status_line {

void write_stderr(std::string_view bytes) {
  (void)platform::write_stderr(bytes);
}

std::string decimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, value < 99.95 ? "%.1f" : "%.0f", value);
  return text;
}

StatusLine::StatusLine(bool enabled, const progress::Stage& stage, Render render, Writer write,
                       std::chrono::milliseconds interval)
    : m_stage(stage), m_render(std::move(render)), m_write(std::move(write)), m_interval(interval) {
  if (!enabled) {
    return;
  }
  try {
    // The first drawing is made here, so that even a run that ends at once
    // shows what it was doing.
    {
      std::lock_guard lock(m_mutex);
      draw(m_render(m_stage.read(progress::Stage::Clock::now())));
    }
    platform::set_termination_hook([this] {
      std::lock_guard lock(m_mutex);
      m_stop = true;
      erase();
    });
    m_thread = std::thread([this] { keep_drawing(); });
  } catch (...) {
    // No thread, no line: the run itself does not need one. What was drawn
    // is erased by clear() all the same.
  }
}

StatusLine::~StatusLine() {
  // First, so that an end of the process never finds the line gone.
  platform::set_termination_hook({});
  clear();
}

void StatusLine::clear() noexcept {
  if (m_thread.joinable()) {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    try {
      m_thread.join();
    } catch (...) {
      // Joining fails only for a thread that is not running.
    }
  }
  try {
    std::lock_guard lock(m_mutex);
    erase();
  } catch (...) {
    // A lock that cannot be had leaves the line as it is.
  }
}

void StatusLine::erase() noexcept {
  if (m_shown.empty()) {
    return;
  }
  // Built without allocating: clear() runs in destructors and on error paths.
  const std::size_t width = m_shown.size();
  m_shown.clear();
  std::array<char, kMaxWidth + 2> bytes;
  bytes.fill(' ');
  bytes[0] = '\r';
  bytes[width + 1] = '\r';
  try {
    m_write(std::string_view(bytes.data(), width + 2));
  } catch (...) {
    // Nothing more can be done for a line that cannot be erased.
  }
}

void StatusLine::keep_drawing() {
  try {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
      draw(m_render(m_stage.read(progress::Stage::Clock::now())));
      m_wake.wait_for(lock, m_interval, [this] { return m_stop; });
    }
  } catch (...) {
    // A text that cannot be made (no memory) ends the redrawing; what is
    // shown is still erased by clear().
  }
}

void StatusLine::draw(std::string text) {
  if (text.size() > kMaxWidth) {
    text.resize(kMaxWidth);
  }
  if (text.empty() || text == m_shown) {
    return;
  }
  // The padding covers what is left of a longer line before it.
  std::string bytes = "\r" + text;
  if (m_shown.size() > text.size()) {
    bytes.append(m_shown.size() - text.size(), ' ');
  }
  m_write(bytes);
  m_shown = std::move(text);
}

}  // namespace status_line
