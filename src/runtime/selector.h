#pragma once

// The one way a coroutine waits on several sources at once: whoever makes a source ready
// wakes the selector, and the waiting coroutine looks at all its sources and takes one that
// is ready, drawn uniformly among those that are, so that a source that is always ready cannot
// starve the others.

#include <array>
#include <cstddef>
#include <functional>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "runtime/clock.h"
#include "runtime/random.h"
#include "runtime/waker.h"

namespace vekagent::runtime {

class Selector {
 public:
  Selector(const boost::asio::any_io_executor& executor, Clock& clock, UniformRandom random)
      : waker_(executor, clock), clock_(clock), random_(std::move(random)) {}

  Clock& clock() const { return clock_; }

  // A source has become ready: the waiting coroutine looks again.
  void wake() { waker_.wake(); }
  // wake(), for task groups and channels that call back when something is ready.
  std::function<void()> waking() {
    return [this] { wake(); };
  }

  // Returns one of `sources` for which `is_ready` holds, once one does. Between looks it sleeps
  // until woken or until `wake_by` of the clock, when a source that depends on the clock may
  // have become ready. Cancelled, it ends with operation_aborted.
  template <class Source, std::size_t N, class IsReady>
  boost::asio::awaitable<Source> first_ready(std::array<Source, N> sources, IsReady is_ready,
                                             Clock::time_point wake_by = Clock::time_point::max()) {
    for (;;) {
      std::array<Source, N> ready{};
      std::size_t count = 0;
      for (const Source source : sources) {
        if (is_ready(source)) ready[count++] = source;
      }
      if (count == 1) co_return ready[0];
      if (count > 1) co_return ready[random_(count)];
      co_await waker_.wait(wake_by);
    }
  }

 private:
  Waker waker_;
  Clock& clock_;
  UniformRandom random_;
};

}  // namespace vekagent::runtime
