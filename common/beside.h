#pragma once

// Work done on a thread of its own beside the caller, who goes on with what
// does not need its result.

#include <exception>
#include <thread>

namespace pool {

// Runs `work` on a thread of its own from construction on; get() waits for
// the result (or throws what the work threw), and the destructor waits too.
// When no thread can be started the work is done at once, in the
// constructor, so the caller never has to tell the two cases apart.
template <class T>
class Beside {
 public:
  template <class Work>
  explicit Beside(Work work) {
    auto run = [this, work] {
      try {
        m_result = work();
      } catch (...) {
        m_failure = std::current_exception();
      }
    };
    try {
      m_thread = std::thread(run);
    } catch (const std::exception&) {
      run();
    }
  }
  Beside(const Beside&) = delete;
  Beside& operator=(const Beside&) = delete;
  ~Beside() { wait(); }

  T& get() {
    wait();
    if (m_failure) {
      std::rethrow_exception(m_failure);
    }
    return m_result;
  }

 private:
  void wait() {
    if (m_thread.joinable()) {
      m_thread.join();
    }
  }
  T m_result{};
  std::exception_ptr m_failure;
  std::thread m_thread;
};

}  // namespace pool
