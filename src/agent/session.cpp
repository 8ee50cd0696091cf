#include "agent/session.h"

#include <algorithm>
#include <array>
#include <deque>
#include <utility>
#include <variant>

#include <boost/asio/this_coro.hpp>

#include "agent/cleanup.h"
#include "agent/log_target.h"
#include "agent/waker.h"
#include "broker/messages.h"
#include "support/saturating_duration.h"
#include "base/utf8.h"
#include "log/log.h"
#include "runtime/interval_timer.h"
#include "runtime/task_group.h"

namespace vekagent::agent {

namespace asio = boost::asio;
using connector::BrokerHalves;
using connector::ConnectorError;
using connector::ReceivedMessage;
using time_point = Clock::time_point;

namespace {

// Ticks at creation and then every period after the previous tick's due time, so ticks
// that fell due while nobody looked come one per look until it has caught up.
class IntervalTimer {
 public:
  IntervalTimer(const Clock& clock, std::chrono::seconds period)
      : clock_(clock), schedule_(clock.now(), saturating_duration_cast<Clock::time_point::duration>(period)) {}
  bool take_due() { return schedule_.take_due(clock_.now()); }
  bool ready() const { return clock_.now() >= schedule_.next_due(); }
  time_point due() const { return schedule_.next_due(); }

 private:
  const Clock& clock_;
  runtime::TickSchedule schedule_;
};

using Connection = Result<BrokerHalves, ConnectorError>;

// Wakes the session's loop whenever a task of one of its groups has finished.
std::function<void()> waking(Waker& waker) {
  return [&waker] { waker.wake(); };
}

// Everything of a session that runs beside its loop. The session cancels all of it and
// waits until it is gone before it returns, so nothing of a session outlives it.
struct SessionTasks {
  SessionTasks(const asio::any_io_executor& executor, Waker& waker)
      : attempt(executor, waking(waker)),
        abort_watch(executor, waking(waker)),
        reader(executor),
        requests(executor, waking(waker)),
        tag_refreshes(executor, waking(waker)),
        cleanups(executor, waking(waker)) {}

  asio::awaitable<void> cancel_and_join() {
    co_await attempt.cancel_and_join();
    co_await abort_watch.cancel_and_join();
    co_await reader.cancel_and_join();
    co_await requests.cancel_and_join();
    co_await tag_refreshes.cancel_and_join();
    co_await cleanups.cancel_and_join();
  }

  runtime::TaskGroup<Connection> attempt;
  runtime::TaskGroup<void> abort_watch;  // ends once the abort channel is ready; takes nothing
  runtime::TaskGroup<void> reader;
  runtime::TaskGroup<RequestOutcome> requests;
  runtime::TaskGroup<std::vector<broker::Tag>> tag_refreshes;
  runtime::TaskGroup<void> cleanups;
};

// What the read half yields: a message, or the read error that ended it.
using InboxItem = Result<ReceivedMessage, ConnectorError>;

// The one owner of the outstanding read of the broker's WebSocket: a reader task reads one
// message at a time and waits until the session has taken it before reading the next, so a
// read is never cancelled while the session lives (that would close the stream). Ping and
// pong frames come in between as the connection reports them.
class BrokerInbox {
 public:
  BrokerInbox(connector::BrokerReadHalf read, const asio::any_io_executor& executor, Clock& clock, Waker& session,
              runtime::TaskGroup<void>& reader)
      : state_(std::make_shared<State>(executor, clock, session)) {
    read.on_control_frame([state = std::weak_ptr<State>(state_)](ReceivedMessage frame) {
      if (auto alive = state.lock()) alive->push(std::move(frame));
    });
    reader.spawn(read_all(std::move(read), state_));
  }

  bool ready() const { return !state_->items.empty(); }
  InboxItem take() {
    InboxItem item = std::move(state_->items.front());
    state_->items.pop_front();
    state_->taken.wake();
    return item;
  }

 private:
  struct State {
    State(const asio::any_io_executor& executor, Clock& clock, Waker& session_) : taken(executor, clock), session(session_) {}
    void push(InboxItem item) {
      items.push_back(std::move(item));
      session.wake();
    }
    std::deque<InboxItem> items;
    Waker taken;  // the reader's: the session took an item
    Waker& session;
  };

  static asio::awaitable<void> read_all(connector::BrokerReadHalf read, std::shared_ptr<State> state) {
    for (;;) {
      InboxItem item = co_await read.next();
      const bool last = !item || item->kind == ReceivedMessage::Kind::Close;
      state->push(std::move(item));
      if (last) co_return;
      while (!state->items.empty()) co_await state->taken.wait(time_point::max());
    }
  }

  std::shared_ptr<State> state_;
};

// The WebSocket error's own text, as the log line shows it.
std::string websocket_error_text(const ConnectorError& error) {
  if (const auto* websocket = std::get_if<ConnectorError::WebSocket>(&error.kind())) return websocket->message;
  return error.display();
}

// Sends one text frame; a failure ends the session.
asio::awaitable<std::optional<SessionError>> send_or_end(connector::BrokerWriteHalf& write, std::string text) {
  auto sent = co_await write.send_text(std::move(text));
  if (sent) co_return std::nullopt;
  LOG_WARN(kLogTarget, "Connection closed by broker with error: {}", websocket_error_text(sent.error()));
  co_return SessionError::connector(ConnectorError::ConnectionClosed{});
}

// The connector against the abort channel, whichever is ready first in a fresh random order
// at each wake. An abort leaves the attempt to be cancelled with the session's tasks.
asio::awaitable<std::variant<Connection, SessionError>> connect_or_abort(SessionInputs inputs, AgentEnvironment& env,
                                                                          AbortReceiver& abort, Waker& waker,
                                                                          SessionTasks& tasks) {
  tasks.attempt.spawn(env.connect(inputs.config, inputs.server_id));
  for (;;) {
    const bool abort_first = env.random(2) == 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool looking_at_abort = (turn == 0) == abort_first;
      if (looking_at_abort && abort.ready()) {
        co_await abort.receive();
        co_return SessionError::aborted();
      }
      if (!looking_at_abort && tasks.attempt.ready()) {
        auto outcome = std::move(*tasks.attempt.take());
        if (!outcome) std::rethrow_exception(outcome.error());
        co_return std::move(*outcome);
      }
    }
    co_await waker.wait(time_point::max());
  }
}

// The first message after the connection request decides the handshake; ping and pong
// frames before it are passed over.
std::optional<SessionError> handshake_failure(InboxItem item) {
  if (!item) return SessionError{SessionError::Connector{std::move(item.error())}};
  // A close frame's reason, any other frame's payload read as UTF-8.
  auto text = string_from_utf8(std::move(item->data));
  if (!text) return SessionError::connector(ConnectorError::WebSocket{text.error().display()});
  auto message = broker::parse_broker_message(*text);
  if (!message) return SessionError::connector(ConnectorError::Json{std::move(message.error())});
  if (!message->connection_response) {
    return SessionError::connector(ConnectorError::HandshakeFailed{"invalid message received"});
  }
  auto& response = *message->connection_response;
  if (response.connection_accepted == true) return std::nullopt;
  return SessionError::connector(
      ConnectorError::HandshakeFailed{response.connection_reject_reason.value_or("unknown reason")});
}

bool is_control_frame(const InboxItem& item) {
  return item && (item->kind == ReceivedMessage::Kind::Ping || item->kind == ReceivedMessage::Kind::Pong);
}

// Keeps the session's work alive for as long as one of its tasks runs, even past the session.
template <class T>
asio::awaitable<T> holding(std::shared_ptr<SessionWork> work, asio::awaitable<T> task) {
  (void)work;
  co_return co_await std::move(task);
}

enum class Source { Read, Requests, TagsTimer, TagRefreshes, UpdateTimer, CleanupTimer, Cleanups, Abort };

std::array<Source, 8> all_sources() {
  return {Source::Read,        Source::Requests,     Source::TagsTimer, Source::TagRefreshes,
          Source::UpdateTimer, Source::CleanupTimer, Source::Cleanups,  Source::Abort};
}

}  // namespace

namespace {

// The session up to its end; the caller then cancels and joins what runs beside it.
asio::awaitable<SessionError> session_body(SessionInputs inputs, AgentEnvironment& env, AbortReceiver& abort,
                                           Waker& waker, SessionTasks& tasks) {
  const auto executor = co_await asio::this_coro::executor;
  Clock& clock = *env.clock;
  auto connected = co_await connect_or_abort(inputs, env, abort, waker, tasks);
  if (auto* ended = std::get_if<SessionError>(&connected)) co_return std::move(*ended);
  auto& connection = std::get<Connection>(connected);
  if (!connection) co_return SessionError{SessionError::Connector{std::move(connection.error())}};
  connector::BrokerWriteHalf write = std::move(connection->write);

  const std::shared_ptr<SessionWork> work = env.make_work(inputs);
  BrokerInbox inbox(std::move(connection->read), executor, clock, waker, tasks.reader);

  // Handshake.
  std::string connection_request = broker::serialize_agent_message(broker::make_connection_request(0, 0));
  if (auto failed = co_await send_or_end(write, std::move(connection_request))) co_return std::move(*failed);
  const time_point response_due = clock.now() + env.connection_response_limit;
  for (;;) {
    if (inbox.ready()) {
      InboxItem item = inbox.take();
      if (is_control_frame(item)) continue;
      if (auto failed = handshake_failure(std::move(item))) co_return std::move(*failed);
      break;
    }
    if (clock.now() >= response_due) {
      co_return SessionError::connector(
          ConnectorError::HandshakeFailed{"timeout reached while waiting for Connection Response"});
    }
    co_await waker.wait(response_due);
  }

  co_await work->collect_host_facts();

  const auto& settings = inputs.config->agent;
  auto& requests = tasks.requests;
  auto& tag_refreshes = tasks.tag_refreshes;
  IntervalTimer update_timer(clock, settings.broker_update_interval());
  IntervalTimer tags_timer(clock, settings.tags_update_interval());
  IntervalTimer cleanup_timer(clock, settings.resources_cleanup_interval());
  std::vector<broker::Tag> tags = co_await work->refresh_tags();

  bool cleanup_running = false;  // from the tick that starts a pass until its end is taken
  const auto ready = [&](Source source) {
    switch (source) {
      case Source::Read: return inbox.ready();
      case Source::Requests: return requests.ready();
      case Source::TagsTimer: return tags_timer.ready();
      case Source::TagRefreshes: return tag_refreshes.ready();
      case Source::UpdateTimer: return update_timer.ready();
      case Source::CleanupTimer: return cleanup_timer.ready();
      case Source::Cleanups: return tasks.cleanups.ready();
      case Source::Abort: return abort.ready();
    }
    return false;
  };
  std::array<Source, 8> sources = all_sources();
  for (;;) {
    // A fresh uniform order at every wake: swap the last with any of all, then the one
    // before it with any of those before, down to the second.
    for (std::size_t i = sources.size() - 1; i > 0; --i) std::swap(sources[i], sources[env.random(i + 1)]);
    const auto woken = std::find_if(sources.begin(), sources.end(), ready);
    if (woken == sources.end()) {
      const time_point next_tick = std::min(std::min(update_timer.due(), tags_timer.due()), cleanup_timer.due());
      co_await waker.wait(next_tick);
      continue;
    }
    switch (*woken) {
      case Source::Read: {
        InboxItem item = inbox.take();
        if (!item) {
          LOG_WARN(kLogTarget, "Connection closed by broker with error: {}", websocket_error_text(item.error()));
          co_return SessionError::connector(ConnectorError::ConnectionClosed{});
        }
        if (item->kind == ReceivedMessage::Kind::Close) {
          LOG_WARN(kLogTarget, "Connection closed by broker");
          co_return SessionError::connector(ConnectorError::ConnectionClosed{});
        }
        if (item->kind == ReceivedMessage::Kind::Text) {
          requests.spawn(holding(work, work->process_request(std::move(item->data))));
        } else {
          LOG_INFO(kLogTarget, "Non-textual message received from broker, ignoring");
        }
        break;
      }
      case Source::Requests: {
        auto finished = std::move(*requests.take());
        if (!finished) std::rethrow_exception(finished.error());
        RequestOutcome outcome = std::move(*finished);
        if (!outcome) {
          LOG_ERROR(kLogTarget, "Error encountered when processing broker request: {}", outcome.error().display());
        } else if (*outcome) {
          if (auto failed = co_await send_or_end(write, std::move(**outcome))) co_return std::move(*failed);
        }
        break;
      }
      case Source::TagsTimer:
        tags_timer.take_due();
        tag_refreshes.spawn(holding(work, work->refresh_tags()));
        break;
      case Source::TagRefreshes: {
        auto finished = std::move(*tag_refreshes.take());
        if (!finished) std::rethrow_exception(finished.error());
        tags = std::move(*finished);
        break;
      }
      case Source::UpdateTimer: {
        update_timer.take_due();
        auto report = co_await work->server_info(tags);
        if (!report) {
          LOG_WARN(kLogTarget, "Unable to construct update message: {}", report.error().display());
        } else if (auto failed = co_await send_or_end(write, std::move(*report))) {
          co_return std::move(*failed);
        }
        break;
      }
      case Source::CleanupTimer:
        cleanup_timer.take_due();
        if (!cleanup_running) tasks.cleanups.spawn(cleanup_resources(settings.folders().autorun_mapping, env.blocking));
        cleanup_running = true;
        break;
      case Source::Cleanups:
        tasks.cleanups.take();
        cleanup_running = false;
        break;
      case Source::Abort:
        co_await abort.receive();
        co_return SessionError::aborted();
    }
  }
}

}  // namespace

asio::awaitable<SessionError> run_broker_session(SessionInputs inputs, std::shared_ptr<AgentEnvironment> env,
                                                 AbortReceiver& abort) {
  const auto executor = co_await asio::this_coro::executor;
  Waker waker(executor, *env->clock);
  SessionTasks tasks(executor, waker);
  // One watch for the session's life: it ends once a stop is queued, and the stop stays
  // queued until a wait that looks at it takes it.
  tasks.abort_watch.spawn(abort.wait_ready());
  SessionError ended = co_await session_body(std::move(inputs), *env, abort, waker, tasks);
  co_await tasks.cancel_and_join();
  co_return ended;
}

}  // namespace vekagent::agent
