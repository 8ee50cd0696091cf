#include "service/stop_signal.h"

#include <csignal>

#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vekagent::service {

namespace asio = boost::asio;

namespace {

class StopReceiver final : public StopSignal {
 public:
  explicit StopReceiver(runtime::Receiver<StopRequest> receiver) : receiver_(std::move(receiver)) {}

  asio::awaitable<void> stopped() override { co_await receiver_.receive(); }

 private:
  runtime::Receiver<StopRequest> receiver_;
};

// Waits for interrupts and drops them, for as long as the runtime lives.
void swallow_interrupts(std::shared_ptr<asio::signal_set> signals) {
  asio::signal_set& waiting = *signals;
  waiting.async_wait([signals = std::move(signals)](const boost::system::error_code& error, int) mutable {
    if (!error) swallow_interrupts(std::move(signals));
  });
}

class ConsoleInterrupt final : public StopSignal {
 public:
  explicit ConsoleInterrupt(const asio::any_io_executor& executor)
      : signals_(std::make_shared<asio::signal_set>(executor)) {}

  // Only the first interrupt is observed; later ones are swallowed rather than left to end
  // the process in the middle of its wind-down. A set that never took SIGINT has nothing
  // to swallow, and a wait on it would never end.
  ~ConsoleInterrupt() override {
    if (!watching_) return;
    signals_->cancel();
    swallow_interrupts(std::move(signals_));
  }

  asio::awaitable<void> stopped() override {
    boost::system::error_code failure;
    signals_->add(SIGINT, failure);
    if (failure) co_return;
    watching_ = true;
    co_await signals_->async_wait(asio::use_awaitable);
  }

 private:
  std::shared_ptr<asio::signal_set> signals_;
  bool watching_ = false;
};

}  // namespace

void StopSender::send() {
  // A refused send is a stop already pending, or a run loop that has asked the agent to end.
  (void)sender_.send(StopRequest{});
}

std::pair<StopSender, std::unique_ptr<StopSignal>> stop_channel(const asio::any_io_executor& executor) {
  auto [sender, receiver] = runtime::one_slot_channel<StopRequest>(executor);
  return {StopSender(std::move(sender)), std::make_unique<StopReceiver>(std::move(receiver))};
}

std::unique_ptr<StopSignal> console_interrupt(const asio::any_io_executor& executor) {
  return std::make_unique<ConsoleInterrupt>(executor);
}

}  // namespace vekagent::service
