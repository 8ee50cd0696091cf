#pragma once

// The time that the agent's waits depend on, injectable so that tests move time themselves
// instead of sleeping.

#include <chrono>

namespace vekagent::runtime {

class Waker;

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = time_point::duration;

  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // When a wait for `deadline` should wake to look again, on the steady clock.
  virtual time_point wake_at(time_point deadline) const = 0;
  // A clock that moves only when told wakes the wakers that wait on it whenever it moves.
  virtual void attach(Waker&) {}
  virtual void detach(Waker&) {}
};

// The system's steady clock.
class SteadyClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  time_point wake_at(time_point deadline) const override { return deadline; }
};

// The one steady clock of the process, for waits that no test moves.
Clock& steady_clock();

// `start` plus `period`, or the end of time when that lies beyond it.
Clock::time_point later_by(Clock::time_point start, std::chrono::seconds period);

}  // namespace vekagent::runtime
