#pragma once

// The wake-up of a wait over several sources: whoever has something for the waiting
// coroutine marks the waker, and the coroutine looks at its sources again.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

#include "agent/session_clock.h"

namespace vekagent::agent {

class Waker {
 public:
  Waker(const boost::asio::any_io_executor& executor, Clock& clock);
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Something is ready: the waiting coroutine wakes (or does not sleep at its next wait).
  void wake();
  // Returns once woken since the last wait, or once `deadline` of the clock has come.
  boost::asio::awaitable<void> wait(Clock::time_point deadline);

 private:
  boost::asio::steady_timer timer_;
  Clock& clock_;
  bool woken_ = false;
};

}  // namespace vekagent::agent
