#pragma once

// A timer that ticks once at once and then once per period. Ticks that fall due while
// nobody waits are not dropped: each is delivered, one after another without waiting, until
// the timer has caught up.

#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vekagent::runtime {

// The arithmetic of the ticks: tick n falls due at start + n * period.
class TickSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  TickSchedule(Clock::time_point start, Clock::duration period) : start_(start), period_(period) {}

  Clock::time_point next_due() const { return start_ + period_ * static_cast<std::int64_t>(delivered_); }
  // Takes the next tick if it is due at `now`.
  bool take_due(Clock::time_point now) {
    if (now < next_due()) return false;
    ++delivered_;
    return true;
  }

 private:
  Clock::time_point start_;
  Clock::duration period_;
  std::uint64_t delivered_ = 0;
};

class IntervalTimer {
 public:
  IntervalTimer(const boost::asio::any_io_executor& executor, TickSchedule::Clock::duration period);

  // Returns at the next tick. Cancelled, it ends with operation_aborted and the tick stays
  // due.
  boost::asio::awaitable<void> tick();

 private:
  TickSchedule schedule_;
  boost::asio::steady_timer timer_;
};

}  // namespace vekagent::runtime
