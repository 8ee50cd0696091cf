/*
 * Runs one broker session as a single coroutine that picks among event sources through a Selector.
 * It connects while watching for an abort, sends the connection request and waits for an accepting
 * response, then collects host facts and the first tags before looping over one ready source at a
 * time. Requests, tag refreshes, reports and clean-ups run in task groups that wake the selector,
 * so a finished task becomes a ready source whose result the loop takes. The first handler that
 * returns a non-empty Step ends the loop. run() then cancels and joins every group before it
 * returns or rethrows.
 */
#include "agent/broker_session.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include <boost/asio/this_coro.hpp>

#include "agent/log_target.h"
#include "base/utf8.h"
#include "broker/messages.h"
#include "log/log.h"
#include "runtime/task_failure.h"

namespace vekagent::agent {

namespace asio = boost::asio;
using connector::ConnectorError;
using connector::ReceivedMessage;

namespace {

// The WebSocket error's own text, as the log line shows it.
std::string websocket_error_text(const ConnectorError& error) {
  // Only the WebSocket kind is shown as its bare message; any other kind uses its full display
  // text.
  if (const auto* websocket = std::get_if<ConnectorError::WebSocket>(&error.kind())) return websocket->message;
  return error.display();
}

// A task that ended with an exception ends alone: the session and its other tasks go on.
void log_failed_task(std::string_view task, const std::exception_ptr& failure) {
  LOG_ERROR(kLogTarget, "{} ended with an unexpected error: {}", task, runtime::failure_text(failure));
}

bool is_control_frame(const InboxItem& item) {
  // An error item is never a control frame, so during the handshake it is read as the failure.
  return item && (item->kind == ReceivedMessage::Kind::Ping || item->kind == ReceivedMessage::Kind::Pong);
}

// The first message after the connection request decides the handshake: nothing when it
// accepts, else how the session ends.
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
  // Anything but an explicit true is a rejection, with "unknown reason" when the broker gave no
  // reason.
  if (response.connection_accepted == true) return std::nullopt;
  return SessionError::connector(
      ConnectorError::HandshakeFailed{response.connection_reject_reason.value_or("unknown reason")});
}

}  // namespace

asio::awaitable<SessionError> run_broker_session(requests::AgentContext context, std::shared_ptr<AgentEnvironment> env,
                                                 AbortReceiver& abort) {
  // The session's task groups all run on the executor this coroutine runs on.
  BrokerSession session(std::move(context), std::move(env), abort, co_await asio::this_coro::executor);
  co_return co_await session.run();
}

BrokerSession::BrokerSession(requests::AgentContext context, std::shared_ptr<AgentEnvironment> env,
                             AbortReceiver& abort, const asio::any_io_executor& executor)
    : context_(std::move(context)),
      env_(std::move(env)),
      abort_(abort),
      selector_(executor, *env_->clock, env_->random),
      attempt_(executor, selector_.waking()),
      abort_watch_(executor, selector_.waking()),
      reader_(executor),
      requests_(executor, selector_.waking()),
      tag_refreshes_(executor, selector_.waking()),
      reports_(executor, selector_.waking()),
      cleanups_(executor, selector_.waking()) {}

asio::awaitable<SessionError> BrokerSession::run() {
  // One watch for the session's life: it ends once a stop is queued, and the stop stays queued
  // until a wait that looks at it takes it.
  abort_watch_.spawn(abort_.wait_ready());
  // Stays empty only when live() throws, and in that case the exception is rethrown below before
  // ended is read.
  std::optional<SessionError> ended;
  std::exception_ptr failure;
  try {
    ended = co_await live();
  } catch (...) {
    failure = std::current_exception();
  }
  // Also when the session itself is cancelled: its tasks refer to it.
  co_await attempt_.cancel_and_join();
  co_await abort_watch_.cancel_and_join();
  co_await reader_.cancel_and_join();
  co_await requests_.cancel_and_join();
  co_await tag_refreshes_.cancel_and_join();
  co_await reports_.cancel_and_join();
  co_await cleanups_.cancel_and_join();
  // An exception from live() is rethrown only after all tasks are joined, so no task outlives the
  // session.
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*ended);
}

asio::awaitable<SessionError> BrokerSession::live() {
  auto connected = co_await connect_or_abort();
  // An abort that comes first ends the session before any connection exists.
  if (auto* ended = std::get_if<SessionError>(&connected)) co_return std::move(*ended);
  auto& connection = std::get<Connection>(connected);
  if (!connection) co_return SessionError{SessionError::Connector{std::move(connection.error())}};
  // The write half, the work and the inbox are created only once connected, and they must exist
  // before the handshake and the loop, which dereference them.
  write_.emplace(std::move(connection->write));
  work_ = env_->make_work(context_, env_->host);
  // Constructing the inbox starts its reader task in reader_, and that task begins reading at
  // once.
  inbox_.emplace(std::move(connection->read), co_await asio::this_coro::executor, selector_.clock(), selector_, reader_);

  // A failed handshake ends the session before set_up runs.
  if (auto failed = co_await handshake()) co_return std::move(*failed);
  co_await set_up();
  co_return co_await serve();
}

asio::awaitable<std::variant<BrokerSession::Connection, SessionError>> BrokerSession::connect_or_abort() {
  attempt_.spawn(env_->connect(context_.config, context_.server_id));
  enum class Connecting { Attempt, Abort };
  static constexpr std::array kSources{Connecting::Attempt, Connecting::Abort};
  const auto ready = [this](Connecting source) {
    return source == Connecting::Abort ? abort_.ready() : attempt_.ready();
  };
  const Connecting first = co_await selector_.first_ready(kSources, ready);
  if (first == Connecting::Abort) {
    // The attempt is cancelled with the session's tasks.
    co_await abort_.receive();
    co_return SessionError::aborted();
  }
  auto outcome = std::move(*attempt_.take());
  // A connect task that threw has its exception rethrown here, out through live() into run().
  if (!outcome) std::rethrow_exception(outcome.error());
  co_return std::move(*outcome);
}

asio::awaitable<BrokerSession::Step> BrokerSession::handshake() {
  std::string connection_request = broker::serialize_agent_message(broker::make_connection_request(0, 0));
  if (auto failed = co_await send(std::move(connection_request))) co_return failed;
  const runtime::Clock& clock = selector_.clock();
  // The deadline is fixed once, so pings and pongs that arrive do not extend it.
  const auto response_due = clock.now() + env_->connection_response_limit;
  enum class Waiting { Frame, Limit };
  static constexpr std::array kSources{Waiting::Frame, Waiting::Limit};
  const auto ready = [&](Waiting source) {
    return source == Waiting::Frame ? inbox_->ready() : clock.now() >= response_due;
  };
  for (;;) {
    const Waiting first = co_await selector_.first_ready(kSources, ready, response_due);
    if (first == Waiting::Limit) {
      co_return SessionError::connector(
          ConnectorError::HandshakeFailed{"timeout reached while waiting for Connection Response"});
    }
    InboxItem item = inbox_->take();
    // Pings and pongs are taken and skipped, and the loop waits again against the same deadline.
    if (!is_control_frame(item)) co_return handshake_failure(std::move(item));
  }
}

asio::awaitable<void> BrokerSession::set_up() {
  co_await work_->collect_host_facts();
  const auto& settings = context_.config->agent;
  const runtime::Clock& clock = selector_.clock();
  // timers_ must be set before serve(), because serve() and ready() dereference it.
  timers_.emplace(Timers{.update = runtime::IntervalTimer(clock, settings.broker_update_interval()),
                         .tags = runtime::IntervalTimer(clock, settings.tags_update_interval()),
                         .cleanup = runtime::IntervalTimer(clock, settings.resources_cleanup_interval())});
  // The first tags are read in line, so the first report built in the loop already has them.
  tags_ = co_await work_->refresh_tags();
}

asio::awaitable<SessionError> BrokerSession::serve() {
  static constexpr std::array kSources{Source::Read,         Source::Requests,    Source::TagsTimer,
                                       Source::TagRefreshes, Source::UpdateTimer, Source::Reports,
                                       Source::CleanupTimer, Source::Cleanups,    Source::Abort};
  for (;;) {
    // The earliest due time of the three timers goes to first_ready; for example, update due at 30
    // s, tags at 10 s and cleanup at 60 s gives 10 s.
    const auto next_tick = std::min({timers_->update.due(), timers_->tags.due(), timers_->cleanup.due()});
    const Source source =
        co_await selector_.first_ready(kSources, [this](Source candidate) { return ready(candidate); }, next_tick);
    // handle returns nothing for every source that keeps the session going, so only a non-empty
    // Step ends it.
    if (auto ended = co_await handle(source)) co_return std::move(*ended);
  }
}

bool BrokerSession::ready(Source source) const {
  switch (source) {
    case Source::Read: return inbox_->ready();
    case Source::Requests: return requests_.ready();
    case Source::TagsTimer: return timers_->tags.ready();
    case Source::TagRefreshes: return tag_refreshes_.ready();
    // While a report is being built, the ticks that fall due are taken and dropped as they
    // come; those that were due before it started wait for it to end.
    case Source::UpdateTimer:
      // For example, with a report started at t=100, a tick due at 90 stays unready until the
      // report ends, while a tick due at 110 is ready and handle_update_tick takes it and drops
      // it.
      return timers_->update.ready() && (!report_started_ || timers_->update.due() > *report_started_);
    case Source::Reports: return reports_.ready();
    case Source::CleanupTimer: return timers_->cleanup.ready();
    case Source::Cleanups: return cleanups_.ready();
    case Source::Abort: return abort_.ready();
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

asio::awaitable<BrokerSession::Step> BrokerSession::handle(Source source) {
  switch (source) {
    case Source::Read:
      co_return handle_broker_message(inbox_->take());
    case Source::Requests:
      co_return co_await handle_finished_request();
    case Source::TagsTimer:
      // The tick is taken before spawning, and nothing here limits how many refreshes run at once;
      // the one whose result is taken last sets tags_.
      timers_->tags.take_due();
      tag_refreshes_.spawn(work_->refresh_tags());
      break;
    case Source::TagRefreshes: {
      auto finished = std::move(*tag_refreshes_.take());
      if (finished) {
        // A refresh that threw leaves the previous tags in place.
        tags_ = std::move(*finished);
      } else {
        log_failed_task("A tags refresh", finished.error());
      }
      break;
    }
    case Source::UpdateTimer:
      handle_update_tick();
      break;
    case Source::Reports:
      co_return co_await handle_finished_report();
    case Source::CleanupTimer:
      timers_->cleanup.take_due();
      // Only one clean-up pass runs at a time; a tick that comes while one is running is taken and
      // dropped.
      if (!cleanup_running_) cleanups_.spawn(work_->clean_up());
      cleanup_running_ = true;
      break;
    case Source::Cleanups: {
      auto finished = std::move(*cleanups_.take());
      if (!finished) log_failed_task("A resources clean-up", finished.error());
      // Cleared even when the pass threw, so that the next tick can start a new one.
      cleanup_running_ = false;
      break;
    }
    case Source::Abort:
      co_await abort_.receive();
      co_return SessionError::aborted();
  }
  co_return std::nullopt;
}

BrokerSession::Step BrokerSession::handle_broker_message(InboxItem item) {
  if (!item) {
    LOG_WARN(kLogTarget, "Connection closed by broker with error: {}", websocket_error_text(item.error()));
    // A read error and a close frame both end the session as ConnectionClosed; only the log line
    // differs.
    return SessionError::connector(ConnectorError::ConnectionClosed{});
  }
  switch (item->kind) {
    case ReceivedMessage::Kind::Close:
      LOG_WARN(kLogTarget, "Connection closed by broker");
      return SessionError::connector(ConnectorError::ConnectionClosed{});
    case ReceivedMessage::Kind::Text:
      // Each text frame becomes a task of its own, so requests run side by side and their
      // responses go out in the order the loop takes them.
      requests_.spawn(work_->process_request(std::move(item->data)));
      return std::nullopt;
    // Any other kind of frame, ping and pong included, is only logged here.
    default:
      LOG_INFO(kLogTarget, "Non-textual message received from broker, ignoring");
      return std::nullopt;
  }
}

asio::awaitable<BrokerSession::Step> BrokerSession::handle_finished_request() {
  auto finished = std::move(*requests_.take());
  // A request task that threw is logged, and the session goes on.
  if (!finished) {
    log_failed_task("A request", finished.error());
    co_return std::nullopt;
  }
  RequestOutcome outcome = std::move(*finished);
  // Text that was not a broker message is only logged, and the broker gets no answer for it.
  if (!outcome) {
    LOG_ERROR(kLogTarget, "Error encountered when processing broker request: {}", outcome.error().display());
    co_return std::nullopt;
  }
  // An empty optional means the message needed no answer.
  if (!*outcome) co_return std::nullopt;
  co_return co_await send(std::move(**outcome));
}

void BrokerSession::handle_update_tick() {
  timers_->update.take_due();
  // report_started_ is set only when a report starts, which both blocks a second report and lets
  // ready() drop ticks that fall due in the meantime.
  if (report_started_) return;
  report_started_ = selector_.clock().now();
  reports_.spawn(work_->build_report(tags_));
}

asio::awaitable<BrokerSession::Step> BrokerSession::handle_finished_report() {
  auto finished = std::move(*reports_.take());
  // Reset before any early return, so the next tick can start a report whether this one threw,
  // failed or was sent.
  report_started_.reset();
  if (!finished) {
    log_failed_task("A server report", finished.error());
    co_return std::nullopt;
  }
  Report report = std::move(*finished);
  if (!report) {
    LOG_WARN(kLogTarget, "Unable to construct update message: {}", report.error().display());
    co_return std::nullopt;
  }
  co_return co_await send(std::move(*report));
}

asio::awaitable<BrokerSession::Step> BrokerSession::send(std::string text) {
  auto sent = co_await write_->send_text(std::move(text));
  if (sent) co_return std::nullopt;
  LOG_WARN(kLogTarget, "Connection closed by broker with error: {}", websocket_error_text(sent.error()));
  // Any write failure is reported as ConnectionClosed and ends the session.
  co_return SessionError::connector(ConnectorError::ConnectionClosed{});
}

}  // namespace vekagent::agent
