/*
 * Provides the two stop sources behind StopSignal. In service mode it is a receiver on a one-slot
 * channel fed by StopSender. In console mode it is a wrapper around the platform's console
 * interrupt.
 */
#include "service/stop_signal.h"

#include "platform/console_interrupt.h"

namespace vekagent::service {

namespace asio = boost::asio;

namespace {

class StopReceiver final : public StopSignal {
 public:
  explicit StopReceiver(runtime::Receiver<StopRequest> receiver) : receiver_(std::move(receiver)) {}

  // Whatever receive yields, an item or the end of the stream, the wait ends and means stop.
  asio::awaitable<void> stopped() override { co_await receiver_.receive(); }

 private:
  runtime::Receiver<StopRequest> receiver_;
};

class ConsoleInterrupt final : public StopSignal {
 public:
  explicit ConsoleInterrupt(const asio::any_io_executor& executor) : interrupt_(executor) {}

  asio::awaitable<void> stopped() override { return interrupt_.requested(); }

 private:
  platform::ConsoleInterrupt interrupt_;
};

}  // namespace

void StopSender::send() {
  // A refused send is a stop already pending, or a run loop that has asked the agent to end.
  (void)sender_.send(StopRequest{});
}

std::pair<StopSender, std::unique_ptr<StopSignal>> stop_channel(const asio::any_io_executor& executor) {
  // One slot: a second stop while the first is unread is refused, and send() ignores the refusal.
  auto [sender, receiver] = runtime::one_slot_channel<StopRequest>(executor);
  return {StopSender(std::move(sender)), std::make_unique<StopReceiver>(std::move(receiver))};
}

std::unique_ptr<StopSignal> console_interrupt(const asio::any_io_executor& executor) {
  return std::make_unique<ConsoleInterrupt>(executor);
}

}  // namespace vekagent::service
