#pragma once

// Runs the agent core against the loopback test broker with time, chance and the session's
// work in the test's hands: a clock that moves only when told, scripted random draws, and
// work that records what it was asked and answers as the test says.

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "agent/abort_channel.h"
#include "agent/broker_session.h"
#include "runtime/clock.h"
#include "runtime/waker.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_broker.h"

namespace vekagent::agent {

class ManualClock final : public runtime::Clock {
 public:
  time_point now() const override { return now_; }
  time_point wake_at(time_point) const override { return time_point::max(); }
  void attach(runtime::Waker& waker) override { wakers_.insert(&waker); }
  void detach(runtime::Waker& waker) override { wakers_.erase(&waker); }

  void advance(std::chrono::seconds by) {
    now_ += by;
    const auto waiting = wakers_;
    for (runtime::Waker* waker : waiting) waker->wake();
  }

 private:
  time_point now_ = time_point() + std::chrono::hours(1);
  std::set<runtime::Waker*> wakers_;
};

// The session's work as the test scripts it. Requests: "answer:<text>" is answered with
// <text>, "none" has no answer, "fail" fails, "throw" throws, "hold" never ends (until
// cancelled). Clean-up passes are the real ones, over the session's folder.
class ScriptedWork final : public SessionWork {
 public:
  boost::asio::awaitable<void> collect_host_facts() override;
  boost::asio::awaitable<RequestOutcome> process_request(std::string text) override;
  boost::asio::awaitable<Result<std::string, agent_error::AgentError>> build_report(
      std::vector<broker::Tag> tags) override;
  boost::asio::awaitable<std::vector<broker::Tag>> refresh_tags() override;
  boost::asio::awaitable<void> clean_up() override;

  requests::AgentContext context;   // the session's, given when the work is made
  std::vector<std::string> calls;   // in order: "host facts", "request <text>", "report", "tags"
  int reports = 0;
  int tag_reads = 0;
  bool hold_tag_reads = false;      // tag reads after the first never end
  bool fail_reports = false;
  bool throw_reports = false;
  bool throw_tag_reads = false;     // tag reads after the first throw
  bool throw_cleanups = false;
  size_t report_padding = 0;        // spaces after each report's text
  bool hold_reports = false;        // a report waits until release_report()
  void release_report();
  int held_alive = 0;               // held requests and tag reads whose frames still exist
  std::vector<std::vector<broker::Tag>> tags_seen_by_reports;

 private:
  boost::asio::steady_timer* held_report_ = nullptr;
};

class AgentCoreTest : public ::testing::Test {
 protected:
  AgentCoreTest();
  ~AgentCoreTest() override;

  // The test's settings over folders inside the test's own folder.
  std::shared_ptr<const config::Config> config() const;
  // Lines of the agent's target as "LEVEL message".
  std::vector<std::string> agent_log() const;
  // Runs the io_context until `done` holds; fails the test after ten seconds.
  void run_until(const std::function<bool()>& done);
  // Runs the io_context while waiting for the broker's next message from the agent.
  std::optional<testing::TestBroker::WebSocketPeer::Message> next_from_agent();
  // Runs the io_context a little: long enough for what is ready to happen.
  void settle();

  void start_session();
  bool session_ended() const { return session_end_.has_value(); }
  // The display text of the session's end, or "Aborted".
  std::string session_end_text() const;
  // The connector to the test broker, with the fixture's keep-alive.
  Connect connect_to_broker();
  // Starts a session and accepts its connection request; the first ticks are still to come.
  std::shared_ptr<testing::TestBroker::WebSocketPeer> accepted_session();

  // Declared so that the io_context (and with it every frame of the agent) goes first, the
  // blocking pool before it, and what the frames refer to after it.
  testing::LogCapture log_;
  testing::TempDir files_;
  testing::TestBroker broker_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  // Scripted draws by bound; without any, draws of a seeded generator.
  std::map<uint64_t, std::deque<uint64_t>> draws_;
  std::shared_ptr<ScriptedWork> work_ = std::make_shared<ScriptedWork>();
  config::AgentConfig::Settings settings_;
  connector::KeepAlive keep_alive_;
  std::optional<std::string> config_text_;  // when set, the configuration is read from it instead
  std::vector<uint64_t> bounds_drawn_;      // every bound the session drew a number below
  std::filesystem::path tool_ = "/opt/vek";  // the display server's tool the session is given
  std::optional<SessionError> session_end_;
  std::shared_ptr<testing::TestBroker::WebSocketPeer> peer_;
  boost::asio::io_context io_;
  // The channel waits on a timer of io_, so it goes before io_ does; the frames that still
  // refer to the receiver then only end, never touch it again.
  std::optional<AbortSender> abort_sender_;
  std::optional<AbortReceiver> abort_receiver_;
  boost::asio::thread_pool pool_{1};
  std::shared_ptr<AgentEnvironment> env_;
};

}  // namespace vekagent::agent
