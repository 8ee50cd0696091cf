#include "runtime/waker.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace vekagent::runtime {

namespace asio = boost::asio;

Waker::Waker(const asio::any_io_executor& executor, Clock& clock) : timer_(executor), clock_(clock) {
  clock_.attach(*this);
}

Waker::~Waker() { clock_.detach(*this); }

void Waker::wake() {
  woken_ = true;
  timer_.cancel();
}

asio::awaitable<void> Waker::wait(Clock::time_point deadline) {
  while (!woken_ && clock_.now() < deadline) {
    timer_.expires_at(clock_.wake_at(deadline));
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
    // A wake and a cancellation both end the timer's wait; only the state tells them apart.
    // A wake that came with the cancellation stays for the next wait.
    const auto cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  }
  woken_ = false;
}

}  // namespace vekagent::runtime
