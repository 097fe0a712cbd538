#include "common/status_line.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "common/progress.h"

namespace {

using namespace std::chrono_literals;
using status_line::StatusLine;

constexpr auto kPatience = std::chrono::minutes(1);

// What the line writes, as a terminal would receive it, write by write.
class Screen {
 public:
  status_line::Writer writer() {
    return [this](std::string_view bytes) {
      std::lock_guard lock(m_mutex);
      m_writes.emplace_back(bytes);
      m_changed.notify_all();
    };
  }
  // The writes so far once there are at least `count` of them.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, kPatience, [&] { return m_writes.size() >= count; });
    return m_writes;
  }
  std::vector<std::string> writes() {
    std::lock_guard lock(m_mutex);
    return m_writes;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_writes;
};

// A render whose text the test sets, counting how often it was asked.
class Script {
 public:
  status_line::Render render() {
    return [this](const progress::Figures&) {
      std::lock_guard lock(m_mutex);
      ++m_calls;
      m_changed.notify_all();
      return m_text;
    };
  }
  void set(std::string text) {
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
  }
  std::size_t calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  // Waits until the line has rendered `more` times after this call.
  void wait_renders(std::size_t more) {
    std::unique_lock lock(m_mutex);
    const std::size_t target = m_calls + more;
    m_changed.wait_for(lock, kPatience, [&] { return m_calls >= target; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::string m_text;
  std::size_t m_calls = 0;
};

TEST(Decimal, OneDecimalBelowAHundred) {
  const std::pair<double, std::string_view> cases[] = {
      {0, "0.0"},      {0.04, "0.0"},  {2.5e-7, "0.0"}, {7.25, "7.2"},    {9.96, "10.0"},
      {99.94, "99.9"}, {99.95, "100"}, {123.4, "123"},  {1234.6, "1235"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(status_line::decimal(value), text) << value;
  }
}

TEST(Stage, ReadGivesTheFiguresAndTheTimeSinceTheStageBegan) {
  progress::Stage stage;
  stage.begin("first", 1, 1);
  stage.add(1, 1);
  const auto before = progress::Stage::Clock::now();
  stage.begin("hashing", 10, 5000);
  const auto after = progress::Stage::Clock::now();
  stage.add(2);
  stage.add(1, 300);
  const progress::Figures figures = stage.read(after + 2s);
  EXPECT_EQ(figures.name, "hashing");
  EXPECT_EQ(figures.files_done, 3u);
  EXPECT_EQ(figures.files_total, 10u);
  EXPECT_EQ(figures.bytes_done, 300u);
  EXPECT_EQ(figures.bytes_total, 5000u);
  EXPECT_GE(figures.seconds, 2.0);
  EXPECT_LE(figures.seconds, std::chrono::duration<double>(after - before + 2s).count());
}

TEST(StatusLine, DisabledItNeitherRendersNorWrites) {
  progress::Stage stage;
  Screen screen;
  Script script;
  script.set("text");
  {
    StatusLine line(false, stage, script.render(), screen.writer(), 1ms);
    EXPECT_FALSE(line.active());
    line.clear();
  }
  EXPECT_EQ(script.calls(), 0u);
  EXPECT_TRUE(screen.writes().empty());
}

// The bytes a terminal receives: each text drawn from the line's start and
// padded over a longer one before it; nothing for an unchanged or empty text;
// texts cut to the width; at the end the last text blanked out and the cursor
// back at the start; nothing after that.
TEST(StatusLine, DrawsRedrawsAndErasesWithCarriageReturnsAndSpaces) {
  progress::Stage stage;
  Screen screen;
  Script script;
  script.set("status 100");
  StatusLine line(true, stage, script.render(), screen.writer(), 1ms);
  ASSERT_TRUE(line.active());
  EXPECT_EQ(screen.wait_for(1), (std::vector<std::string>{"\rstatus 100"}));

  script.set("status 9");
  EXPECT_EQ(screen.wait_for(2).at(1), "\rstatus 9  ");

  script.set("");
  script.wait_renders(3);
  script.set("status 9");
  script.wait_renders(3);
  EXPECT_EQ(screen.writes().size(), 2u);

  script.set(std::string(status_line::kMaxWidth + 20, 'x'));
  EXPECT_EQ(screen.wait_for(3).at(2), "\r" + std::string(status_line::kMaxWidth, 'x'));

  line.clear();
  EXPECT_FALSE(line.active());
  const std::size_t renders = script.calls();
  line.clear();
  const std::vector<std::string> writes = screen.writes();
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[3], "\r" + std::string(status_line::kMaxWidth, ' ') + "\r");
  EXPECT_EQ(script.calls(), renders);
}

// Drawn at once, not after the first interval; erased when the line goes
// away without clear(), as on an early return or an exception.
TEST(StatusLine, DrawsAtOnceAndErasesWhenDestroyed) {
  progress::Stage stage;
  stage.begin("scan", 7);
  stage.add(3);
  Screen screen;
  {
    StatusLine line(
        true, stage,
        [](const progress::Figures& f) {
          return std::string(f.name) + " " + std::to_string(f.files_done) + "/" +
                 std::to_string(f.files_total);
        },
        screen.writer(), std::chrono::hours(1));
    EXPECT_EQ(screen.wait_for(1), (std::vector<std::string>{"\rscan 3/7"}));
  }
  EXPECT_EQ(screen.writes(), (std::vector<std::string>{"\rscan 3/7", "\r        \r"}));
}

// A line that never showed anything has nothing to erase.
TEST(StatusLine, NothingShownNothingErased) {
  progress::Stage stage;
  Screen screen;
  Script script;
  {
    StatusLine line(true, stage, script.render(), screen.writer(), 1ms);
    script.wait_renders(2);
  }
  EXPECT_TRUE(screen.writes().empty());
}

}  // namespace
