#include "platform/console_interrupt.h"

#include <csignal>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vekagent::platform {

namespace asio = boost::asio;

namespace {

// Waits for interrupts and drops them, for as long as the io_context lives.
void swallow_interrupts(std::shared_ptr<asio::signal_set> signals) {
  asio::signal_set& waiting = *signals;
  waiting.async_wait([signals = std::move(signals)](const boost::system::error_code& error, int) mutable {
    if (!error) swallow_interrupts(std::move(signals));
  });
}

}  // namespace

struct ConsoleInterrupt::State {
  explicit State(const asio::any_io_executor& executor) : signals(std::make_shared<asio::signal_set>(executor)) {}
  std::shared_ptr<asio::signal_set> signals;
  bool watching = false;
};

// SIGINT is taken from here on, so that one that comes before the first wait is kept for it
// rather than ending the process.
ConsoleInterrupt::ConsoleInterrupt(const asio::any_io_executor& executor) : state_(std::make_shared<State>(executor)) {
  boost::system::error_code failure;
  state_->signals->add(SIGINT, failure);
  state_->watching = !failure;
}

// A set that never took SIGINT has nothing to swallow, and a wait on it would never end.
ConsoleInterrupt::~ConsoleInterrupt() {
  if (!state_->watching) return;
  state_->signals->cancel();
  swallow_interrupts(std::move(state_->signals));
}

asio::awaitable<void> ConsoleInterrupt::requested() {
  if (!state_->watching) co_return;
  co_await state_->signals->async_wait(asio::use_awaitable);
}

}  // namespace vekagent::platform
