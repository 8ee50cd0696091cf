/*
 * Hands the session one broker read at a time: a reader coroutine pushes each item into the shared
 * deque and wakes the session, then waits until take() has emptied it, while the connection's
 * callback pushes control frames in between.
 */
#include "agent/broker_inbox.h"

#include <utility>

namespace vekagent::agent {

namespace asio = boost::asio;
using connector::ReceivedMessage;

BrokerInbox::BrokerInbox(connector::BrokerReadHalf read, const asio::any_io_executor& executor,
                         runtime::Clock& clock, runtime::Selector& session, runtime::TaskGroup<void>& reader)
    : state_(std::make_shared<State>(executor, clock, session)) {
  // Holds only a weak pointer, so a frame reported after the state is gone is dropped.
  read.on_control_frame([state = std::weak_ptr<State>(state_)](ReceivedMessage frame) {
    if (auto alive = state.lock()) alive->push(std::move(frame));
  });
  reader.spawn(read_all(std::move(read), state_));
}

InboxItem BrokerInbox::take() {
  InboxItem item = std::move(state_->items.front());
  state_->items.pop_front();
  state_->taken.wake();
  return item;
}

void BrokerInbox::State::push(InboxItem item) {
  items.push_back(std::move(item));
  session.wake();
}

asio::awaitable<void> BrokerInbox::read_all(connector::BrokerReadHalf read, std::shared_ptr<State> state) {
  for (;;) {
    InboxItem item = co_await read.next();
    // A read error or a close frame is the last item, so the reader pushes it and stops.
    const bool last = !item || item->kind == ReceivedMessage::Kind::Close;
    state->push(std::move(item));
    if (last) co_return;
    while (!state->items.empty()) co_await state->taken.wait();
  }
}

}  // namespace vekagent::agent
