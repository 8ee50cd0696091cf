#pragma once

// The one owner of the outstanding read of the broker's WebSocket: a reader task reads one
// message at a time and waits until the session has taken it before reading the next, so a
// read is never cancelled while the session lives (that would close the stream). Ping and
// pong frames come in between as the connection reports them.

#include <deque>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "base/result.h"
#include "connector/connector_error.h"
#include "connector/websocket.h"
#include "runtime/clock.h"
#include "runtime/selector.h"
#include "runtime/task_group.h"
#include "runtime/waker.h"

namespace vekagent::agent {

// What the read half yields: a message, or the read error that ended it.
using InboxItem = Result<connector::ReceivedMessage, connector::ConnectorError>;

class BrokerInbox {
 public:
  // Starts the reader in `reader`; `session` is woken whenever an item arrives.
  BrokerInbox(connector::BrokerReadHalf read, const boost::asio::any_io_executor& executor, runtime::Clock& clock,
              runtime::Selector& session, runtime::TaskGroup<void>& reader);

  bool ready() const { return !state_->items.empty(); }
  InboxItem take();

 private:
  struct State {
    State(const boost::asio::any_io_executor& executor, runtime::Clock& clock, runtime::Selector& session_)
        : taken(executor, clock), session(session_) {}
    void push(InboxItem item);

    std::deque<InboxItem> items;
    runtime::Waker taken;  // the reader's: the session took an item
    runtime::Selector& session;
  };

  static boost::asio::awaitable<void> read_all(connector::BrokerReadHalf read, std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

}  // namespace vekagent::agent
