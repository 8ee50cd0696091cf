#pragma once

// The time and chance that the agent's waits depend on, injectable so that tests move time
// and pick orders themselves instead of sleeping.

#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace vekagent::agent {

class Waker;

class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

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

// `start` plus `period`, or the end of time when that lies beyond it.
inline Clock::time_point later_by(Clock::time_point start, std::chrono::seconds period) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - start);
  return period >= room ? Clock::time_point::max() : start + period;
}

// A whole number drawn uniformly from 0 to bound - 1 (bound > 0).
using UniformRandom = std::function<uint64_t(uint64_t bound)>;

// The process's generator, seeded from the system's random source.
UniformRandom system_random();

}  // namespace vekagent::agent
