#pragma once

// A timer that ticks once at once and then once per period, on a clock that the caller
// looks at. Ticks that fall due while nobody looks are not dropped: each is delivered, one
// per look, until the timer has caught up.

#include <chrono>
#include <cstdint>

#include "runtime/clock.h"

namespace vekagent::runtime {

// The arithmetic of the ticks: tick n falls due at start + n * period, or at the end of time
// when that lies beyond it, so that no period is long enough to make every tick due at once.
class TickSchedule {
 public:
  TickSchedule(Clock::time_point start, Clock::duration period) : start_(start), period_(period) {}

  Clock::time_point next_due() const {
    const auto room = Clock::time_point::max() - start_;
    if (delivered_ != 0 && period_.count() > room.count() / static_cast<std::int64_t>(delivered_)) {
      return Clock::time_point::max();
    }
    return start_ + period_ * static_cast<std::int64_t>(delivered_);
  }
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
  // The first tick is due at once. A period longer than any duration of the clock is held at
  // the longest one.
  IntervalTimer(const Clock& clock, std::chrono::seconds period);

  bool ready() const { return clock_.now() >= schedule_.next_due(); }
  // Takes the next tick if it is due.
  bool take_due() { return schedule_.take_due(clock_.now()); }
  Clock::time_point due() const { return schedule_.next_due(); }

 private:
  const Clock& clock_;
  TickSchedule schedule_;
};

}  // namespace vekagent::runtime
