#pragma once

// Wakes the one coroutine that waits on it. A wake that comes while nobody waits is kept for
// the next wait, so a wake is never lost between a look at the sources and the wait.
// Used on its executor's thread only.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vekagent::runtime {

class Waker {
 public:
  explicit Waker(const boost::asio::any_io_executor& executor);

  void wake();
  // Returns once woken since the last wait returned. Cancelled, it ends with
  // operation_aborted and keeps a wake that came meanwhile.
  boost::asio::awaitable<void> wait();

 private:
  boost::asio::steady_timer timer_;
  bool woken_ = false;
};

}  // namespace vekagent::runtime
