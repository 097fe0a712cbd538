#include "lumidex/src/exiftool_pool.h"

#include <cstdio>
#include <functional>
#include <random>
#include <utility>

#include "lumidex/src/detectors/exiftool_cli.h"

namespace lumidex {
namespace {

// Sixteen hex digits that no listed path and no tag value can be expected
// to hold.
std::string new_mark() {
  static std::mutex lock;
  static std::mt19937_64 random{std::random_device{}()};
  std::lock_guard guard(lock);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(random()));
  return text;
}

// The test that an answer is complete, looking only at what came since the
// last look: an answer may run to megabytes.
std::function<bool(std::string_view)> answer_complete(std::uint64_t number) {
  return [number, looked = std::size_t{0}](std::string_view out) mutable {
    const bool complete = exiftool_cli::answer_end(out, number, looked).has_value();
    looked = out.size();
    return complete;
  };
}

platform::Limits request_limits() {
  return {kToolTimeLimit, kToolOutputCap, kToolErrorKeep};
}

}  // namespace

ExifToolPool::ExifToolPool(std::string exe, std::size_t kept)
    : m_exe(std::move(exe)), m_kept(kept) {}

ExifToolPool::~ExifToolPool() {
  std::vector<Kept> idle;
  {
    std::lock_guard lock(m_lock);
    idle = std::move(m_idle);
  }
  for (Kept& kept : idle) {
    kept.process.end(exiftool_cli::kGoodbye);
  }
}

std::optional<ExifToolPool::Kept> ExifToolPool::lease() {
  {
    std::lock_guard lock(m_lock);
    if (!m_idle.empty()) {
      Kept kept = std::move(m_idle.back());
      m_idle.pop_back();
      return kept;
    }
    if (m_alive >= m_kept || m_refused.load()) {
      return std::nullopt;
    }
    ++m_alive;
  }
  std::optional<Kept> started = start();
  if (!started) {
    drop();
  }
  return started;
}

std::optional<ExifToolPool::Kept> ExifToolPool::start() {
  auto process = platform::KeptProcess::start(
      m_exe, exiftool_cli::kept_arguments(platform::tools_read_names_as_ansi()));
  if (!process) {
    // A run of its own will report what keeps the tool from starting.
    return std::nullopt;
  }
  Kept kept{std::move(*process), new_mark()};
  const std::uint64_t number = 0;
  const auto answer = kept.process.ask(exiftool_cli::request_text({"-ver"}, number, kept.mark),
                                       answer_complete(number),
                                       {kFirstAnswerLimit, kToolOutputCap, kToolErrorKeep});
  const auto split = answer.end == platform::Answer::End::Complete
                         ? exiftool_cli::split_answer(answer.out, number, kept.mark)
                         : std::nullopt;
  if (!split || split->status != 0 || split->more_after) {
    m_refused = true;
    return std::nullopt;
  }
  return kept;
}

void ExifToolPool::give_back(Kept kept) {
  if (++kept.answered >= kAnswersPerProcess || !kept.process.running()) {
    drop();
    return;
  }
  std::lock_guard lock(m_lock);
  m_idle.push_back(std::move(kept));
}

void ExifToolPool::drop() {
  std::lock_guard lock(m_lock);
  --m_alive;
}

DetectOutcome ExifToolPool::detect(const std::string& path) {
  std::optional<Kept> kept;
  if (exiftool_cli::keepable(path) && !m_refused.load()) {
    kept = lease();
  }
  if (!kept) {
    return exiftool_cli::detect(path, m_exe);
  }
  const std::uint64_t number = kept->next_request++;
  const auto answer = kept->process.ask(
      exiftool_cli::request_text(exiftool_cli::tool_arguments(path), number, kept->mark),
      answer_complete(number), request_limits());
  using End = platform::Answer::End;
  if (answer.end == End::NotSent) {
    drop();
    return exiftool_cli::detect(path, m_exe);
  }
  if (answer.end != End::Complete) {
    // What a run that crashed or passed a limit gives.
    drop();
    return std::nullopt;
  }
  const auto split = exiftool_cli::split_answer(answer.out, number, kept->mark);
  if (!split) {
    // The protocol broke: nothing of this answer can be trusted, nor the
    // process.
    drop();
    return std::nullopt;
  }
  auto identity = exiftool_cli::parse_answer(split->status, split->out, path);
  if (split->more_after) {
    // The answer was whole, but what follows it belongs to no request.
    drop();
  } else {
    give_back(std::move(*kept));
  }
  return identity;
}

}  // namespace lumidex
