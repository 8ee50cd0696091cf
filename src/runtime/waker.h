#pragma once

// Wakes the one coroutine that waits on it. A wake that comes while nobody waits is kept for
// the next wait, so a wake is never lost between a look at the sources and the wait.
// Used on its executor's thread only.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "runtime/clock.h"

namespace vekagent::runtime {

class Waker {
 public:
  explicit Waker(const boost::asio::any_io_executor& executor, Clock& clock = steady_clock());
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Something is ready: the waiting coroutine wakes (or does not sleep at its next wait).
  void wake();
  // Returns once woken since the last wait returned, or once `deadline` of the clock has come.
  // Cancelled, it ends with operation_aborted and keeps a wake that came meanwhile.
  boost::asio::awaitable<void> wait(Clock::time_point deadline = Clock::time_point::max());

 private:
  boost::asio::steady_timer timer_;
  Clock& clock_;
  bool woken_ = false;
};

}  // namespace vekagent::runtime
