#include "agent/waker.h"

#include <span>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <random>

#include "platform/random.h"

namespace vekagent::agent {

namespace asio = boost::asio;

UniformRandom system_random() {
  std::uint64_t seed = 0;
  platform::fill_random(std::as_writable_bytes(std::span(&seed, 1)));
  return [generator = std::mt19937_64(seed)](uint64_t bound) mutable {
    return std::uniform_int_distribution<uint64_t>(0, bound - 1)(generator);
  };
}

Waker::Waker(const asio::any_io_executor& executor, Clock& clock) : timer_(executor), clock_(clock) {
  clock_.attach(*this);
}

Waker::~Waker() { clock_.detach(*this); }

void Waker::wake() {
  woken_ = true;
  timer_.cancel();
}

asio::awaitable<void> Waker::wait(Clock::time_point deadline) {
  if (!woken_ && clock_.now() < deadline) {
    timer_.expires_at(clock_.wake_at(deadline));
    // Woken, timed out or cancelled: the caller looks at its sources either way, and a
    // cancelled coroutine ends at its next await.
    co_await timer_.async_wait(asio::as_tuple(asio::use_awaitable));
  }
  woken_ = false;
}

}  // namespace vekagent::agent
