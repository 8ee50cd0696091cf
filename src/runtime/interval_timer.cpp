#include "runtime/interval_timer.h"

#include <boost/asio/use_awaitable.hpp>

namespace vekagent::runtime {

namespace asio = boost::asio;

IntervalTimer::IntervalTimer(const asio::any_io_executor& executor, TickSchedule::Clock::duration period)
    : schedule_(TickSchedule::Clock::now(), period), timer_(executor) {}

asio::awaitable<void> IntervalTimer::tick() {
  while (!schedule_.take_due(TickSchedule::Clock::now())) {
    timer_.expires_at(schedule_.next_due());
    co_await timer_.async_wait(asio::use_awaitable);
  }
}

}  // namespace vekagent::runtime
