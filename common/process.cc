// run_process's policy, the same on every system: the start with the
// resource retry, the drain of both streams within the time limit and the
// caps, the kill of the whole tree with its grace, the wait and the result.
// The system's part is the Child of child.h.

#include "common/process.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "common/child.h"
#include "common/platform_detail.h"

namespace platform {
namespace {

using detail::Child;
using detail::ChildRead;
using detail::Clock;
using detail::Deadline;

// The one allowance for a large output (see kSharedOutput), held by at
// most one run at a time.
class LargeOutputAllowance {
 public:
  // Waits until the allowance is free and takes it; it is given back when
  // the handle goes.
  std::shared_ptr<void> acquire() {
    std::unique_lock lock(m_lock);
    m_free.wait(lock, [&] { return !m_taken; });
    m_taken = true;
    return std::shared_ptr<void>(this,
                                 [](LargeOutputAllowance* allowance) { allowance->release(); });
  }

 private:
  void release() {
    {
      std::lock_guard lock(m_lock);
      m_taken = false;
    }
    m_free.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_free;
  bool m_taken = false;
};

LargeOutputAllowance& large_output_allowance() {
  static LargeOutputAllowance allowance;
  return allowance;
}

Deadline deadline_after(std::chrono::milliseconds limit) {
  if (limit >= kNoTimeLimit) {
    return std::nullopt;
  }
  return Clock::now() + std::max(limit, std::chrono::milliseconds(0));
}

Deadline grace_deadline() {
  return Clock::now() + kGraceAfterKill;
}

bool passed(const Deadline& deadline) {
  return deadline && Clock::now() >= *deadline;
}

// What all running children's captures hold, for the tests of the bound.
std::atomic<std::size_t> g_captured{0};
std::atomic<std::size_t> g_captured_peak{0};

void count_captured(std::size_t bytes) {
  const std::size_t now = g_captured += bytes;
  std::size_t peak = g_captured_peak.load();
  while (now > peak && !g_captured_peak.compare_exchange_weak(peak, now)) {
  }
}

// Where the bytes of a run go, within its limits.
struct Capture {
  Capture(ProcessResult& result, std::size_t output_cap, std::size_t error_keep)
      : result(result), output_cap(output_cap), error_keep(error_keep) {}
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // The bytes go to the caller, out of the count of running captures.
  ~Capture() { g_captured -= result.out.size() + result.err.size(); }

  ProcessResult& result;
  std::size_t output_cap;
  std::size_t error_keep;
  // Taken once stdout passes kSharedOutput; given back when the run ends.
  std::shared_ptr<void> large_output;

  // Keeps `bytes` of stdout; false when they pass the cap (the part up to it
  // is kept). Past kSharedOutput the large-output allowance is needed first;
  // the time spent waiting for it is added to `deadline`.
  bool take_out(std::string_view bytes, Deadline& deadline) {
    std::string& out = result.out;
    const std::string_view kept = bytes.substr(0, output_cap - out.size());
    if (!large_output && out.size() + kept.size() > kSharedOutput) {
      const auto asked = Clock::now();
      large_output = large_output_allowance().acquire();
      if (deadline) {
        *deadline += Clock::now() - asked;
      }
    }
    out.append(kept);
    count_captured(kept.size());
    return kept.size() == bytes.size();
  }

  void take_err(std::string_view bytes) {
    std::string& err = result.err;
    const std::string_view kept = bytes.substr(0, error_keep - std::min(err.size(), error_keep));
    err.append(kept);
    count_captured(kept.size());
  }
};

enum class DrainEnd { Closed, Deadline, Capped };

// Reads both streams until both are closed, `deadline` passes or stdout
// passes its cap. Both are drained together: a child that fills one pipe
// while we wait on the other would wait for ever. Without a capture what
// comes is dropped. `deadline` moves on by any wait for the large-output
// allowance.
tl::expected<DrainEnd, OsError> drain(Child& child, Capture* capture, Deadline& deadline) {
  while (child.streams_open()) {
    auto got = child.read(deadline);
    if (!got) {
      return tl::unexpected(std::move(got.error()));
    }
    if (got->kind == ChildRead::Kind::Idle) {
      if (passed(deadline)) {
        return DrainEnd::Deadline;
      }
    } else if (got->kind == ChildRead::Kind::Bytes && capture != nullptr) {
      if (got->stream == detail::Stream::Err) {
        capture->take_err(got->bytes);
      } else if (!capture->take_out(got->bytes, deadline)) {
        return DrainEnd::Capped;
      }
    }
  }
  return DrainEnd::Closed;
}

// Ends the run once the streams are done with: kills the tree when the
// drain did not end with both streams closed (then reads on for the grace
// only, since just a process that escaped the kill can hold them now), and
// waits for the exit. Sets timed_out for a child that closed its streams but
// ran past the limit.
tl::expected<std::optional<int>, OsError> finish(Child& child, bool killed,
                                                 const Deadline& deadline, ProcessResult& result) {
  if (killed) {
    child.kill_tree();
    Deadline grace = grace_deadline();
    (void)drain(child, nullptr, grace);
  }
  child.close_streams();
  auto exit_code = child.wait(killed ? grace_deadline() : deadline);
  if (exit_code && !*exit_code && !killed) {
    result.timed_out = true;
    child.kill_tree();
    exit_code = child.wait(grace_deadline());
  }
  return exit_code;
}

}  // namespace

std::size_t detail::captured_output_peak(bool reset) {
  return reset ? g_captured_peak.exchange(g_captured.load()) : g_captured_peak.load();
}

tl::expected<ProcessResult, OsError> run_process(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds time_limit,
                                                 std::size_t output_cap, std::size_t error_keep) {
  auto started = detail::open_counted([&] { return Child::start(program, args); });
  if (!started) {
    return tl::unexpected(std::move(started.error()));
  }
  const detail::ClosedAtEnd closed;

  ProcessResult result;
  Deadline deadline = deadline_after(time_limit);
  tl::expected<DrainEnd, OsError> drained = DrainEnd::Closed;
  tl::expected<std::optional<int>, OsError> exit_code;
  {
    Capture capture(result, output_cap, error_keep);
    drained = drain(*started, &capture, deadline);
    const bool killed = !drained || *drained != DrainEnd::Closed;
    exit_code = finish(*started, killed, deadline, result);
  }
  if (!drained) {
    return tl::unexpected(drained.error());
  }
  if (!exit_code) {
    return tl::unexpected(exit_code.error());
  }
  result.timed_out = result.timed_out || *drained == DrainEnd::Deadline;
  result.output_capped = *drained == DrainEnd::Capped;
  result.exit_code = exit_code->value_or(Child::killed_exit_code());
  if ((result.timed_out || result.output_capped) && result.exit_code == 0) {
    result.exit_code = Child::killed_exit_code();
  }
  return result;
}

}  // namespace platform
