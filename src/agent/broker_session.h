#pragma once

// One broker session: connect (while watching for a stop), the connection handshake, the
// host facts, the first tags read, then the event loop over broker frames, finished requests,
// the three interval timers, finished tags refreshes and clean-up passes, and the stop, until
// the connection ends or a stop comes.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "agent/abort_channel.h"
#include "agent/broker_inbox.h"
#include "agent/environment.h"
#include "agent/session_error.h"
#include "agent/session_work.h"
#include "broker/records.h"
#include "connector/websocket.h"
#include "requests/agent_context.h"
#include "runtime/interval_timer.h"
#include "runtime/selector.h"
#include "runtime/task_group.h"

namespace vekagent::agent {

// Runs one session to its end. `abort` is lent for the session's whole life (the only caller
// awaits at once); a text queued in it and not taken stays queued.
boost::asio::awaitable<SessionError> run_broker_session(requests::AgentContext context,
                                                         std::shared_ptr<AgentEnvironment> env, AbortReceiver& abort);

// Everything one session owns, from the connection attempt to its end: the WebSocket halves,
// the session's work, its timers and tags, and the tasks that run beside its loop. Nothing of
// it outlives run(): every task is cancelled and joined before it returns.
class BrokerSession {
 public:
  BrokerSession(requests::AgentContext context, std::shared_ptr<AgentEnvironment> env, AbortReceiver& abort,
                const boost::asio::any_io_executor& executor);
  BrokerSession(const BrokerSession&) = delete;
  BrokerSession& operator=(const BrokerSession&) = delete;

  boost::asio::awaitable<SessionError> run();

 private:
  using Connection = Result<connector::BrokerHalves, connector::ConnectorError>;
  // Where the session stands after a step: ended with an error, or going on (nothing).
  using Step = std::optional<SessionError>;
  enum class Source { Read, Requests, TagsTimer, TagRefreshes, UpdateTimer, Reports, CleanupTimer, Cleanups, Abort };
  using Report = Result<std::string, agent_error::AgentError>;

  struct Timers {
    runtime::IntervalTimer update;
    runtime::IntervalTimer tags;
    runtime::IntervalTimer cleanup;
  };

  // The session up to its end; run() then stops what runs beside it.
  boost::asio::awaitable<SessionError> live();
  // The connector against the abort channel, whichever is ready first.
  boost::asio::awaitable<std::variant<Connection, SessionError>> connect_or_abort();
  // The connection request sent and the first frame that is not a ping or pong read as its
  // response.
  boost::asio::awaitable<Step> handshake();
  // The host's session facts, the timers and the first tags read.
  boost::asio::awaitable<void> set_up();
  // The event loop: one ready source at a time until one ends the session.
  boost::asio::awaitable<SessionError> serve();

  bool ready(Source source) const;
  boost::asio::awaitable<Step> handle(Source source);
  // A frame or the end of the read half: a text frame becomes a request task.
  Step handle_broker_message(InboxItem item);
  boost::asio::awaitable<Step> handle_finished_request();
  // An update tick starts a report unless one is being built.
  void handle_update_tick();
  boost::asio::awaitable<Step> handle_finished_report();
  // Sends one text frame; a failure ends the session.
  boost::asio::awaitable<Step> send(std::string text);

  requests::AgentContext context_;
  std::shared_ptr<AgentEnvironment> env_;
  AbortReceiver& abort_;
  runtime::Selector selector_;

  std::optional<connector::BrokerWriteHalf> write_;
  std::optional<BrokerInbox> inbox_;
  std::shared_ptr<SessionWork> work_;
  std::optional<Timers> timers_;
  std::vector<broker::Tag> tags_;
  bool cleanup_running_ = false;  // from the tick that starts a pass until its end is taken
  // When the report being built was started; none while no report is being built.
  std::optional<runtime::Clock::time_point> report_started_;

  // Declared last, so that they go first; run() has joined them by then.
  runtime::TaskGroup<Connection> attempt_;
  runtime::TaskGroup<void> abort_watch_;  // ends once the abort channel is ready; takes nothing
  runtime::TaskGroup<void> reader_;
  runtime::TaskGroup<RequestOutcome> requests_;
  runtime::TaskGroup<std::vector<broker::Tag>> tag_refreshes_;
  runtime::TaskGroup<Report> reports_;  // at most one at a time
  runtime::TaskGroup<void> cleanups_;
};

}  // namespace vekagent::agent
