#include "service/stop_signal.h"

#include <csignal>
#include <optional>

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

namespace vekagent::service {

namespace asio = boost::asio;

// A unit message is all a stop says, so one pending stop stands for any number of them.
struct StopChannelState {
  explicit StopChannelState(const asio::any_io_executor& executor) : channel(executor, 1) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

namespace {

// Calls made after the stop signal is released find `alive` false and do nothing.
class Watcher {
 public:
  explicit Watcher(std::function<void()> on_stop)
      : alive_(std::make_shared<bool>(true)), on_stop_(std::move(on_stop)) {}
  ~Watcher() { *alive_ = false; }

  auto callback() const {
    return [alive = alive_, on_stop = on_stop_](auto&&...) {
      if (*alive) on_stop();
    };
  }

 private:
  std::shared_ptr<bool> alive_;
  std::function<void()> on_stop_;
};

class StopReceiver final : public StopSignal {
 public:
  explicit StopReceiver(std::shared_ptr<StopChannelState> state) : state_(std::move(state)) {}
  ~StopReceiver() override {
    watcher_.reset();  // closing may complete the pending receive right here
    state_->channel.close();
  }

  void watch(std::function<void()> on_stop) override {
    watcher_.emplace(std::move(on_stop));
    // A stop and the closing of the channel by the sender both complete the receive.
    state_->channel.async_receive(watcher_->callback());
  }

 private:
  std::shared_ptr<StopChannelState> state_;
  std::optional<Watcher> watcher_;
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
  // the process in the middle of its wind-down.
  ~ConsoleInterrupt() override {
    watcher_.reset();
    signals_->cancel();
    swallow_interrupts(std::move(signals_));
  }

  void watch(std::function<void()> on_stop) override {
    watcher_.emplace(std::move(on_stop));
    boost::system::error_code failure;
    signals_->add(SIGINT, failure);
    if (failure) {
      asio::post(signals_->get_executor(), watcher_->callback());
      return;
    }
    signals_->async_wait(watcher_->callback());
  }

 private:
  std::shared_ptr<asio::signal_set> signals_;
  std::optional<Watcher> watcher_;
};

}  // namespace

StopSender::StopSender(std::shared_ptr<StopChannelState> state) : state_(std::move(state)) {}

StopSender::~StopSender() {
  if (state_) state_->channel.close();
}

void StopSender::send() { state_->channel.try_send(boost::system::error_code()); }

std::pair<StopSender, std::unique_ptr<StopSignal>> stop_channel(const asio::any_io_executor& executor) {
  auto state = std::make_shared<StopChannelState>(executor);
  return {StopSender(state), std::make_unique<StopReceiver>(state)};
}

std::unique_ptr<StopSignal> console_interrupt(const asio::any_io_executor& executor) {
  return std::make_unique<ConsoleInterrupt>(executor);
}

}  // namespace vekagent::service
