/*
 * Implements the fixture's scripted work and the harness that runs run_broker_session against the
 * loopback test broker. ScriptedWork logs each call in calls and answers as its flags say.
 * AgentCoreTest builds an AgentEnvironment whose random draws, connector and work factory all lead
 * back into the fixture. A test starts a session with start_session or accepted_session, which
 * spawns the session on io_ and stores its result in session_end_. The io_context moves only
 * inside run_until, next_from_agent and settle, so each test drives progress step by step.
 */
#include "session_fixture.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "agent/cleanup.h"
#include "agent/log_target.h"
#include "broker/messages.h"
#include "dirs/dirs.h"
#include "connector/tls.h"
#include "run_io.h"
#include "test_certificates.h"

namespace vekagent::agent {

namespace asio = boost::asio;

namespace {

// Lives as long as the coroutine frame that holds it.
struct Alive {
  // Counts up on construction and down on destruction, so held_alive tells how many held frames
  // still exist; the counter is taken by reference and must outlive the guard.
  explicit Alive(int& count_) : count(count_) { ++count; }
  ~Alive() { --count; }
  int& count;
};

// The timer expires at the largest time point, so this wait ends only when it is cancelled, and
// use_awaitable then raises the cancellation as an exception.
asio::awaitable<void> forever() {
  asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
  co_await never.async_wait(asio::use_awaitable);
}

}  // namespace

asio::awaitable<void> ScriptedWork::collect_host_facts() {
  calls.push_back("host facts");
  co_return;
}

asio::awaitable<RequestOutcome> ScriptedWork::process_request(std::string text) {
  calls.push_back("request " + text);
  if (text == "hold") {
    // The guard stays alive until the held frame is destroyed, which lets tests wait for
    // held_alive to drop back to zero.
    Alive alive(held_alive);
    co_await forever();
  }
  if (text == "throw") throw std::runtime_error("request broke");
  if (text == "none") co_return std::optional<std::string>();
  if (text == "fail") co_return unexpected(agent_error::AgentError(agent_error::AgentError::Json{broker::parse_broker_message("x").error()}));
  // For "answer:first" find returns 6 and the answer is substr(7), "first"; for text with no ':'
  // find returns npos, npos + 1 wraps to 0, and the whole text comes back.
  co_return std::optional<std::string>(text.substr(text.find(':') + 1));
}

asio::awaitable<Result<std::string, agent_error::AgentError>> ScriptedWork::build_report(std::vector<broker::Tag> tags) {
  calls.push_back("report");
  tags_seen_by_reports.push_back(std::move(tags));
  if (hold_reports) {
    // held_report_ points at this local timer only while the wait lasts, so release_report can
    // reach it.
    asio::steady_timer held(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    held_report_ = &held;
    // as_tuple makes a cancelled wait complete with an error code instead of throwing, so a
    // released report goes on to the throw, fail and format steps below.
    co_await held.async_wait(asio::as_tuple(asio::use_awaitable));
    held_report_ = nullptr;
  }
  if (throw_reports) throw std::runtime_error("report broke");
  if (fail_reports) co_return unexpected(agent_error::AgentError(agent_error::AgentError::Json{broker::parse_broker_message("").error()}));
  // reports counts only reports that get this far, so the first report built is "report 1",
  // followed by report_padding spaces.
  std::string report = fmt::format("report {}", ++reports);
  report.append(report_padding, ' ');
  co_return report;
}

void ScriptedWork::release_report() {
  // Does nothing when no report is waiting.
  if (held_report_ != nullptr) held_report_->cancel();
}

asio::awaitable<std::vector<broker::Tag>> ScriptedWork::refresh_tags() {
  calls.push_back("tags");
  const int read = ++tag_reads;
  // read counts every call, so the first read, made before the loop, is never held or thrown by
  // these flags.
  if (hold_tag_reads && read > 1) {
    Alive alive(held_alive);
    co_await forever();
  }
  if (throw_tag_reads && read > 1) throw std::runtime_error("tags broke");
  co_return std::vector<broker::Tag>{broker::Tag{"read", std::to_string(read)}};
}

asio::awaitable<void> ScriptedWork::clean_up() {
  // The throw happens before any clean-up work starts.
  if (throw_cleanups) throw std::runtime_error("clean-up broke");
  co_await cleanup_resources(context.config->agent.folders().autorun_mapping, context.blocking);
}

AgentCoreTest::AgentCoreTest() {
  settings_.broker_host = "127.0.0.1";
  auto channel = abort_channel(io_.get_executor());
  abort_sender_.emplace(std::move(channel.first));
  abort_receiver_.emplace(std::move(channel.second));

  env_ = std::make_shared<AgentEnvironment>();
  env_->blocking = pool_.get_executor();
  env_->clock = clock_;
  // Records every bound, then takes the next draw queued under that bound. operator[] adds an
  // empty queue for a bound that was never scripted, and such draws fall to the generator seeded
  // with 7, so unscripted runs repeat the same sequence.
  env_->random = [this, unscripted = runtime::seeded_random(7)](uint64_t bound) -> uint64_t {
    bounds_drawn_.push_back(bound);
    auto& queued = draws_[bound];
    if (queued.empty()) return unscripted(bound);
    const uint64_t draw = queued.front();
    queued.pop_front();
    return draw;
  };
  env_->connect = connect_to_broker();
  // Every call returns the same work_ after overwriting its context, so a test reads calls and
  // flags over the whole session.
  env_->make_work = [this](const requests::AgentContext& context,
                            const host::HostSources&) -> std::shared_ptr<SessionWork> {
    work_->context = context;
    return work_;
  };
}

// The sender is dropped in the body, before any member destructor runs.
AgentCoreTest::~AgentCoreTest() { abort_sender_.reset(); }

Connect AgentCoreTest::connect_to_broker() {
  // Both arguments are ignored. keep_alive_ is read each time the connector runs, so a test that
  // changes it before the session connects gets the new limits.
  return [this](std::shared_ptr<const config::Config>, std::string) {
    auto certificate = connector::TrustedCertificate::from_pem(testing::test_certificates().ca_certificate);
    auto trust = connector::load_trust_store(std::move(*certificate), true);
    return connector::open_broker_websocket({"127.0.0.1", broker_.port()}, std::move(*trust), "token",
                                            pool_.get_executor(), keep_alive_);
  };
}

std::vector<std::string> AgentCoreTest::agent_log() const { return log_.leveled_lines(kLogTarget); }

void AgentCoreTest::run_until(const std::function<bool()>& done) { testing::run_io_until(io_, done); }

std::optional<testing::TestBroker::WebSocketPeer::Message> AgentCoreTest::next_from_agent() {
  std::optional<testing::TestBroker::WebSocketPeer::Message> message;
  // Polls the peer with 1 ms reads; returns nullopt if the session ends before a message arrives.
  run_until([&] { return (message = peer_->read(std::chrono::milliseconds(1))).has_value() || session_ended(); });
  return message;
}

void AgentCoreTest::settle() {
  for (int i = 0; i < 20; ++i) {
    // restart is needed because run_for leaves the context stopped once it runs out of work, and
    // later runs would return at once; twenty 2 ms rounds give about 40 ms.
    io_.restart();
    io_.run_for(std::chrono::milliseconds(2));
  }
}

std::shared_ptr<const config::Config> AgentCoreTest::config() const {
  const dirs::Dirs folders{.cache = files_ / "cache",
                           .conf = files_ / "conf",
                           .scripts = files_ / "scripts",
                           .log = files_ / "log",
                           .init = files_ / "init",
                           .autorun = files_ / "autorun",
                           .autorun_mapping = files_ / "autorun-mapping",
                           .vek_cli = files_ / "vek"};
  // Text that fails to parse throws its display text, so a bad scripted configuration fails the
  // test at once.
  if (config_text_) {
    auto parsed = config::parse_config(*config_text_, folders);
    if (!parsed) throw std::runtime_error(parsed.error().display());
    return std::make_shared<const config::Config>(std::move(*parsed));
  }
  return std::make_shared<const config::Config>(
      config::Config{"1", config::AgentConfig(settings_, folders), config::LogConfig({}, folders)});
}

void AgentCoreTest::start_session() {
  requests::AgentContext context{.tool = tool_,
                                 .tool_version = vek::Version{2023, 1, 16388},
                                 .server_id = "server-1",
                                 .config = config(),
                                 .blocking = pool_.get_executor()};
  asio::co_spawn(
      io_,
      [this, context = std::move(context)]() -> asio::awaitable<void> {
        // session_end_ is set only when run_broker_session returns; the coroutine captures this,
        // so it must not outlive the fixture.
        session_end_ = co_await run_broker_session(context, env_, *abort_receiver_);
      },
      asio::detached);
}

std::string AgentCoreTest::session_end_text() const {
  // Requires that the session has ended. A Connector end shows its connector error, and every
  // other end is read as Agent, where std::get throws if the variant holds something else.
  if (const auto* connector = std::get_if<SessionError::Connector>(&session_end_->variant)) {
    return connector->error.display();
  }
  return std::get<SessionError::Agent>(session_end_->variant).error.display();
}

std::shared_ptr<testing::TestBroker::WebSocketPeer> AgentCoreTest::accepted_session() {
  // The broker must be told to accept the upgrade before the session connects.
  broker_.reply("/agent/messages", testing::TestBroker::accept_upgrade());
  start_session();
  run_until([&] { return (peer_ = broker_.next_websocket(std::chrono::milliseconds(1))) != nullptr; });
  // The connection request is consumed here, so the next message a test reads is what the agent
  // sends after acceptance.
  EXPECT_TRUE(next_from_agent().has_value());  // the connection request
  peer_->send_text(R"({"connectionResponse":{"connectionAccepted":true}})");
  return peer_;
}

}  // namespace vekagent::agent
