// The policy of a child's answers, the same on every system: the start with
// the resource retry, the drain of both streams within the time limit and
// the caps, the kill of the whole tree with its grace, the wait and the
// result. The system's part is the Child of child.h.

#include "common/process.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "common/child.h"
#include "common/platform_detail.h"

namespace platform {
namespace {

using detail::Child;
using detail::ChildRead;
using detail::Clock;
using detail::Deadline;

// The one allowance for a large output (see kSharedOutput), held by at
// most one answer at a time and handed on in the order it was asked for.
class LargeOutputAllowance {
 public:
  // Waits for this caller's turn and takes the allowance; it is given back
  // when the handle goes.
  std::shared_ptr<void> acquire() {
    std::unique_lock lock(m_lock);
    const std::uint64_t ticket = m_next_ticket++;
    m_free.wait(lock, [&] { return m_serving == ticket; });
    return std::shared_ptr<void>(this,
                                 [](LargeOutputAllowance* allowance) { allowance->release(); });
  }

 private:
  void release() {
    {
      std::lock_guard lock(m_lock);
      ++m_serving;
    }
    m_free.notify_all();
  }

  std::mutex m_lock;
  std::condition_variable m_free;
  std::uint64_t m_next_ticket = 0;
  std::uint64_t m_serving = 0;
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

// Where the bytes of one answer go, within its limits.
struct Capture {
  Capture(std::string& out, std::string& err, const Limits& limits)
      : out(out), err(err), limits(limits) {}
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // The bytes go to the caller, out of the count of running captures.
  ~Capture() { g_captured -= out.size() + err.size(); }

  std::string& out;
  std::string& err;
  const Limits& limits;
  // Taken once stdout passes kSharedOutput; given back with the capture.
  std::shared_ptr<void> large_output;

  // Keeps `bytes` of stdout; false when they pass the cap (the part up to it
  // is kept). Past kSharedOutput the large-output allowance is needed first;
  // the time spent waiting for it is added to `deadline`.
  bool take_out(std::string_view bytes, Deadline& deadline) {
    const std::string_view kept = bytes.substr(0, limits.output_cap - out.size());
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
    const std::size_t keep = limits.error_keep;
    const std::string_view kept = bytes.substr(0, keep - std::min(err.size(), keep));
    err.append(kept);
    count_captured(kept.size());
  }
};

enum class DrainEnd { Closed, Complete, Deadline, Capped };

// Reads both streams until one of them closes (both, without `complete`),
// `deadline` passes, stdout passes its cap or complete(stdout so far) holds.
// Both are drained together: a child that fills one pipe while we wait on
// the other would wait for ever. Without a capture what comes is dropped.
// `deadline` moves on by any wait for the large-output allowance.
tl::expected<DrainEnd, OsError> drain(Child& child, Capture* capture, Deadline& deadline,
                                      const std::function<bool(std::string_view)>* complete) {
  while (child.streams_open()) {
    auto got = child.read(deadline);
    if (!got) {
      return tl::unexpected(std::move(got.error()));
    }
    if (got->kind == ChildRead::Kind::Idle) {
      if (passed(deadline)) {
        return DrainEnd::Deadline;
      }
    } else if (got->kind == ChildRead::Kind::Closed) {
      // A kept child that closes a stream can answer no more.
      if (complete != nullptr) {
        return DrainEnd::Closed;
      }
    } else if (capture != nullptr) {
      if (got->stream == detail::Stream::Err) {
        capture->take_err(got->bytes);
      } else if (!capture->take_out(got->bytes, deadline)) {
        return DrainEnd::Capped;
      } else if (complete != nullptr && (*complete)(capture->out)) {
        return DrainEnd::Complete;
      }
    }
  }
  return DrainEnd::Closed;
}

// Kills the tree and reads on for the grace only, since just a process that
// escaped the kill can hold the pipes now.
void kill_and_drain(Child& child) {
  child.kill_tree();
  Deadline grace = grace_deadline();
  (void)drain(child, nullptr, grace, nullptr);
  child.close_streams();
}

// Ends a run once the streams are done with: kills the tree when the drain
// did not end with both streams closed, and waits for the exit. Sets
// timed_out for a child that closed its streams but ran past the limit.
tl::expected<std::optional<int>, OsError> finish(Child& child, bool killed,
                                                 const Deadline& deadline, ProcessResult& result) {
  if (killed) {
    kill_and_drain(child);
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

// A child started under the layer's resource policy, counted as ours
// until it is given back with detail::note_closed.
tl::expected<Child, OsError> start_counted(const std::string& program,
                                           const std::vector<std::string>& args,
                                           detail::Input input) {
  return detail::open_counted([&] { return Child::start(program, args, input); });
}

}  // namespace

std::size_t detail::captured_output_peak(bool reset) {
  return reset ? g_captured_peak.exchange(g_captured.load()) : g_captured_peak.load();
}

tl::expected<ProcessResult, OsError> run_process(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 const Limits& limits) {
  auto started = start_counted(program, args, detail::Input::Inherited);
  if (!started) {
    return tl::unexpected(std::move(started.error()));
  }
  const detail::ClosedAtEnd closed;

  ProcessResult result;
  Deadline deadline = deadline_after(limits.time);
  tl::expected<DrainEnd, OsError> drained = DrainEnd::Closed;
  tl::expected<std::optional<int>, OsError> exit_code;
  {
    Capture capture(result.out, result.err, limits);
    drained = drain(*started, &capture, deadline, nullptr);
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

// A kept child and whether it waits for its next request.
struct KeptProcess::State {
  std::unique_ptr<Child> child;
  bool idle = false;
  // Ended while idle, to make room.
  bool reclaimed = false;
  bool ending = false;
};

namespace {

// The kept children that wait for their next request, which the resource
// policy may end to make room (detail::reclaim_idle).
struct IdleKept {
  std::mutex lock;
  std::vector<KeptProcess::State*> states;
};

IdleKept& idle_kept() {
  static IdleKept* idle = new IdleKept;
  return *idle;
}

// Ends a child whose pipes we no longer need: they are closed first, since
// room is what may be wanted, then the tree is killed and waited for.
void end_child(std::unique_ptr<Child> child) {
  child->close_streams();
  child->kill_tree();
  (void)child->wait(grace_deadline());
  detail::note_closed();
}

}  // namespace

bool detail::reclaim_idle() {
  IdleKept& idle = idle_kept();
  std::unique_ptr<Child> victim;
  {
    std::lock_guard lock(idle.lock);
    if (idle.states.empty()) {
      return false;
    }
    KeptProcess::State* state = idle.states.back();
    idle.states.pop_back();
    state->idle = false;
    state->reclaimed = true;
    victim = std::move(state->child);
  }
  end_child(std::move(victim));
  return true;
}

KeptProcess::KeptProcess(std::unique_ptr<State> state) : m_state(std::move(state)) {}
KeptProcess::KeptProcess(KeptProcess&& other) noexcept = default;

KeptProcess& KeptProcess::operator=(KeptProcess&& other) noexcept {
  if (this != &other) {
    kill();
    m_state = std::move(other.m_state);
  }
  return *this;
}

KeptProcess::~KeptProcess() {
  if (!m_state) {
    return;
  }
  Child* child = take_back();
  if (child != nullptr && m_state->ending) {
    // Asked to end: its streams close when it does.
    Deadline grace = grace_deadline();
    (void)drain(*child, nullptr, grace, nullptr);
  }
  kill();
}

tl::expected<KeptProcess, OsError> KeptProcess::start(const std::string& program,
                                                      const std::vector<std::string>& args) {
  auto started = start_counted(program, args, detail::Input::Pipe);
  if (!started) {
    return tl::unexpected(std::move(started.error()));
  }
  auto state = std::make_unique<State>();
  state->child = std::make_unique<Child>(std::move(*started));
  return KeptProcess(std::move(state));
}

bool KeptProcess::running() const {
  if (!m_state) {
    return false;
  }
  std::lock_guard lock(idle_kept().lock);
  return m_state->child != nullptr && !m_state->ending;
}

Child* KeptProcess::take_back() {
  IdleKept& idle = idle_kept();
  std::lock_guard lock(idle.lock);
  if (m_state->idle) {
    std::erase(idle.states, m_state.get());
    m_state->idle = false;
  }
  return m_state->child.get();
}

void KeptProcess::kill() {
  if (!m_state) {
    return;
  }
  take_back();
  if (m_state->child) {
    kill_and_drain(*m_state->child);
    (void)m_state->child->wait(grace_deadline());
    m_state->child.reset();
    detail::note_closed();
  }
}

Answer KeptProcess::ask(std::string_view request,
                        const std::function<bool(std::string_view)>& complete,
                        const Limits& limits) {
  Answer answer;
  if (!m_state || m_state->ending) {
    return answer;
  }
  Child* child = take_back();
  if (child == nullptr) {
    answer.end = m_state->reclaimed ? Answer::End::NotSent : Answer::End::Ended;
    return answer;
  }
  // Whatever stdout holds now belongs to no request: a child that writes
  // between answers cannot be told apart from the next one. Late stderr of
  // the last answer is dropped.
  for (Deadline now = Clock::now(); child->streams_open();) {
    auto got = child->read(now);
    const bool out_bytes = got && got->kind == ChildRead::Kind::Bytes &&
                           got->stream == detail::Stream::Out && !got->bytes.empty();
    if (!got || got->kind == ChildRead::Kind::Closed || out_bytes) {
      answer.end = out_bytes ? Answer::End::NotSent : Answer::End::Ended;
      kill();
      return answer;
    }
    if (got->kind == ChildRead::Kind::Idle) {
      break;
    }
  }
  Deadline deadline = deadline_after(limits.time);
  if (!child->write_input(request, deadline)) {
    answer.end = passed(deadline) ? Answer::End::TimedOut : Answer::End::Ended;
    kill();
    return answer;
  }
  tl::expected<DrainEnd, OsError> drained = DrainEnd::Closed;
  {
    Capture capture(answer.out, answer.err, limits);
    drained = drain(*child, &capture, deadline, &complete);
  }
  if (drained && *drained == DrainEnd::Complete) {
    answer.end = Answer::End::Complete;
    IdleKept& idle = idle_kept();
    std::lock_guard lock(idle.lock);
    m_state->idle = true;
    idle.states.push_back(m_state.get());
    return answer;
  }
  answer.end = !drained                         ? Answer::End::Ended
               : *drained == DrainEnd::Deadline ? Answer::End::TimedOut
               : *drained == DrainEnd::Capped   ? Answer::End::Capped
                                                : Answer::End::Ended;
  kill();
  return answer;
}

void KeptProcess::end(std::string_view goodbye) {
  if (!m_state || m_state->ending) {
    return;
  }
  Child* child = take_back();
  m_state->ending = true;
  if (child != nullptr) {
    (void)child->write_input(goodbye, Clock::now() + std::chrono::seconds(1));
    child->close_input();
  }
}

void end_leftover_processes() {
  detail::end_leftovers();
}

}  // namespace platform
