/*
 * Tests the agent's start-up and reconnection loop. This covers the display server's version check
 * and how the server identity is read, reused, or made anew and saved in the cache. It also covers
 * the pauses between broker attempts, stops through the abort channel, and how a rejection reason
 * is written to the log file. The RunAgent fixture fakes the version, host name, interfaces and
 * broker connection, and records the server id of each attempt. start spawns run_agent, and each
 * test drives the fake clock and the io loop until a log line, an attempt or the result appears.
 */
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/agent.h"
#include "base/debug.h"
#include "log_file.h"
#include "session_fixture.h"
#include "support/text_file.h"

namespace vekagent::agent {
namespace {

namespace asio = boost::asio;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;
using agent_error::AgentError;
using vek::Version;
using vek::VekError;

// One version and whether check_vek_version is expected to accept it.
struct GateCase {
  Version version;
  bool accepted;
};

class VersionGate : public ::testing::TestWithParam<GateCase> {};

// A rejected version must carry the exact message, which is built here from its three parts.
TEST_P(VersionGate, AcceptsFrom2020Point2) {
  const auto checked = check_vek_version(GetParam().version);
  ASSERT_EQ(checked.has_value(), GetParam().accepted);
  if (!GetParam().accepted) {
    EXPECT_EQ(checked.error().display(),
              fmt::format("VEK version is not supported: version Version {{ major: {}, minor: {}, revision: {} }} is too old",
                          GetParam().version.major, GetParam().version.minor, GetParam().version.revision));
  }
}

// The boundary lies between 2020.1 and 2020.2. 2020.1.9999 is refused despite its large revision,
// and 2021.0.0 passes on its major number alone.
INSTANTIATE_TEST_SUITE_P(Versions, VersionGate,
                         ::testing::Values(GateCase{{2020, 2, 0}, true}, GateCase{{2020, 10, 0}, true},
                                           GateCase{{2021, 0, 0}, true}, GateCase{{2020, 1, 9999}, false},
                                           GateCase{{2019, 3, 0}, false}));

TEST(VersionGateFailure, AVersionThatCannotBeReadIsNotSupported) {
  // A version that could not be read counts as unsupported, with the read's own error shown in
  // parentheses.
  const auto checked = check_vek_version(unexpected(VekError(VekError::ServerNotRunning{})));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().display(), "VEK version is not supported: failed to obtain version (VEK server is not running)");
}

class RunAgent : public AgentCoreTest {
 protected:
  RunAgent() {
    env_->get_version = [this](std::filesystem::path) -> asio::awaitable<Result<Version, VekError>> { co_return version_; };
    env_->host.host_name = [] { return std::string("host-a"); };
    env_->host.list_interfaces = [] {
      const platform::Ipv4Entry address{.address = {10, 0, 0, 7}, .netmask = {255, 0, 0, 0}, .broadcast = std::nullopt};
      return Result<std::vector<platform::InterfaceAddress>, OsError>({{"eth0", address}});
    };
    std::filesystem::create_directories(config()->agent.folders().cache);
    env_->connect = [this](std::shared_ptr<const config::Config>, std::string server_id) {
      return refuse(this, std::move(server_id));
    };
  }

  // Records the server id that each attempt brings, then fails the attempt with refusal_. refusal_
  // is read at each call, so a test may set it before start.
  static asio::awaitable<Result<connector::BrokerHalves, connector::ConnectorError>> refuse(RunAgent* self,
                                                                                           std::string server_id) {
    self->attempts_.push_back(std::move(server_id));
    co_return unexpected(connector::ConnectorError(self->refusal_));
  }

  void start() {
    // The receiver is moved into the agent, so start can run only once per test. result_ gets a
    // value only when run_agent ends.
    asio::co_spawn(io_, run_agent(config(), std::move(*abort_receiver_), env_),
                   [this](std::exception_ptr, Result<void, AgentError> result) { result_ = std::move(result); });
  }

  std::filesystem::path server_id_file() const { return config()->agent.folders().cache / "server_id.toml"; }

  void wait_for_line(const std::string& line) {
    // Runs the loop until one line of the agent's log equals `line` exactly.
    run_until([&] {
      const auto lines = agent_log();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }

  // No new attempt a second before the pause ends, one when it ends.
  void expect_next_attempt_after(std::chrono::seconds pause) {
    const auto before = attempts_.size();
    clock_->advance(pause - std::chrono::seconds(1));
    // settle lets the agent act on the advanced clock before the count is checked, so an attempt
    // that came a second early would be seen.
    settle();
    EXPECT_EQ(attempts_.size(), before);
    clock_->advance(std::chrono::seconds(1));
    run_until([&] { return attempts_.size() == before + 1; });
  }

  // Returned by the fake version read; a test may replace it before start.
  Result<Version, VekError> version_ = Version{2023, 1, 16388};
  // The error that each refused attempt returns.
  connector::ConnectorError::Kind refusal_ = connector::ConnectorError::ConnectionClosed{};
  std::vector<std::string> attempts_;
  // Empty until run_agent completes.
  std::optional<Result<void, AgentError>> result_;
};

TEST_F(RunAgent, ATooOldDisplayServerEndsTheAgentBeforeAnything) {
  version_ = Version{2019, 3, 0};
  start();
  run_until([&] { return result_.has_value(); });
  ASSERT_FALSE(*result_);
  EXPECT_EQ(result_->error().debug(),
            R"(VekError(UnsupportedVersion("version Version { major: 2019, minor: 3, revision: 0 } is too old")))");
  EXPECT_THAT(agent_log(), ElementsAre("WARN Unexpected agent error: \"VEK version is not supported: version Version { "
                                       "major: 2019, minor: 3, revision: 0 } is too old\", exiting"));
  // Nothing is saved and no attempt is made, because the version check ends the agent before the
  // identity is handled.
  EXPECT_FALSE(std::filesystem::exists(server_id_file()));
  EXPECT_TRUE(attempts_.empty());
}

TEST_F(RunAgent, ReusesTheStoredIdentityWhileNameAndAddressMatch) {
  // The stored name and address match the fakes. Id "kept" is therefore used, and the file is left
  // byte for byte.
  const std::string stored = "hostname = \"host-a\"\nip = \"10.0.0.7\"\nid = \"kept\"\n";
  testing::write_file(server_id_file(), stored);
  start();
  run_until([&] { return !attempts_.empty(); });
  EXPECT_THAT(attempts_, ElementsAre("kept"));
  EXPECT_EQ(*read_file(server_id_file()), stored);
  EXPECT_THAT(agent_log(), Contains("INFO Starting agent (VEK Version: 2023.1.16388, Server ID: kept)"));
}

TEST_F(RunAgent, ReadsTheHostsNameThenItsAddressThenTheStoredIdentity) {
  std::vector<std::string> reads;
  env_->host.host_name = [&] {
    reads.push_back("name");
    // Stored only now: found only by a read that comes after this one.
    testing::write_file(server_id_file(), "hostname = \"host-a\"\nip = \"10.0.0.7\"\nid = \"kept\"\n");
    return std::string("host-a");
  };
  const auto list_interfaces = env_->host.list_interfaces;
  // Wraps the fixture's fake, so the read is recorded and the address still comes from eth0.
  env_->host.list_interfaces = [&, list_interfaces] {
    reads.push_back("address");
    return list_interfaces();
  };
  start();
  run_until([&] { return !attempts_.empty(); });
  // The identity written during the name read is found. This shows the stored identity is read
  // after both the name and the address.
  EXPECT_THAT(reads, ElementsAre("name", "address"));
  EXPECT_THAT(attempts_, ElementsAre("kept"));
}

TEST_F(RunAgent, RemovesWhatAnInterruptedSaveLeftInTheCacheAtStart) {
  // A file named like a leftover of an interrupted save, next to where the identity is stored.
  const auto leftover = config()->agent.folders().cache / ".server_id.toml.0123456789abcdef.tmp";
  testing::write_file(leftover, "hostname = \"host-a\"\n");
  start();
  run_until([&] { return !attempts_.empty(); });
  EXPECT_FALSE(std::filesystem::exists(leftover));
  EXPECT_THAT(agent_log(),
              Contains(fmt::format("INFO Removed the leftover of an interrupted save: {}", debug_path(leftover))));
}

TEST_F(RunAgent, MakesAndSavesANewIdentityWhenTheHostChanged) {
  // The stored hostname differs from host-a only in case, and that is enough to make a new
  // identity.
  testing::write_file(server_id_file(), "hostname = \"HOST-A\"\nip = \"10.0.0.7\"\nid = \"old\"\n");
  start();
  run_until([&] { return !attempts_.empty(); });
  // The first attempt brings the new identity. Its expected size works out to 4 × (50 / 3) = 4 ×
  // 16 = 64 characters.
  const std::string id = attempts_.front();
  // host-a-10.0.0.7- and 32 hex digits, in base64.
  EXPECT_EQ(id.size(), 4u * ((6 + 8 + 34 + 2) / 3));
  // The old identity is overwritten with the current name and address and the new id.
  EXPECT_EQ(*read_file(server_id_file()),
            fmt::format("hostname = \"host-a\"\nip = \"10.0.0.7\"\nid = \"{}\"\n", id));
}

TEST_F(RunAgent, AnIdentityThatCannotBeSavedEndsTheAgent) {
  // Removing the cache folder made by the constructor leaves the new identity nowhere to be saved.
  std::filesystem::remove(config()->agent.folders().cache);
  start();
  run_until([&] { return result_.has_value(); });
  ASSERT_FALSE(*result_);
  EXPECT_EQ(result_->error().debug(), "VekError(ServerId)");
  // The failure is the only log line; no start line is written before it.
  EXPECT_THAT(agent_log(), ElementsAre("WARN Unexpected agent error: \"Failed to obtain Server ID\", exiting"));
}

TEST_F(RunAgent, PausesBetweenAttemptsAndEndsAtOnceOnAStop) {
  // With a 3-second interval, the second attempt must come exactly 3 s after the first failure.
  settings_.broker_reconnection_interval = 3;
  start();
  wait_for_line("WARN Agent failed to connect to broker: \"Connection Closed\", trying again to connect");
  expect_next_attempt_after(std::chrono::seconds(3));
  settle();

  // Counted before the stop, to show that a stop during the pause adds no line.
  const auto lines = agent_log().size();
  ASSERT_TRUE(abort_sender_->send("abort"));
  run_until([&] { return result_.has_value(); });
  ASSERT_FALSE(*result_);
  EXPECT_EQ(result_->error().debug(), "Aborted");
  EXPECT_EQ(agent_log().size(), lines);  // a stop in the pause ends the agent silently
}

TEST_F(RunAgent, AClosedAbortChannelEndsTheAgentAsAStopDoes) {
  start();
  wait_for_line("WARN Agent failed to connect to broker: \"Connection Closed\", trying again to connect");
  // Dropping the sender closes the channel, and the agent ends with Aborted just as for a sent
  // text.
  abort_sender_.reset();
  run_until([&] { return result_.has_value(); });
  ASSERT_FALSE(*result_);
  EXPECT_EQ(result_->error().debug(), "Aborted");
}

TEST_F(RunAgent, ARefusedClientWaitsHalfAnHourAndARandomPart) {
  // "unauthorized_client" in exactly this case gets the long pause.
  refusal_ = connector::ConnectorError::RetrieveToken{"unauthorized_client"};
  // The random parts are queued as 799 then 0. The first pause is therefore 1800 + 799 = 2599 s,
  // and the next is 1800 + 0 = 1800 s.
  draws_[1800] = {799, 0};
  start();
  wait_for_line("WARN Get token, second attempt failed, will try again in 2599 seconds");
  expect_next_attempt_after(std::chrono::seconds(2599));
  wait_for_line("WARN Get token, second attempt failed, will try again in 1800 seconds");
}

TEST_F(RunAgent, OtherTokenRefusalsTakeTheShortPause) {
  // This reason differs from the long-pause one only in its first letter's case. It still gets the
  // short pause, 2 s here, so the match is case-sensitive.
  refusal_ = connector::ConnectorError::RetrieveToken{"Unauthorized_client"};
  start();
  run_until([&] { return attempts_.size() == 1; });
  wait_for_line("WARN Agent failed to connect to broker: \"Retrieve Token Error\", trying again to connect");
  expect_next_attempt_after(std::chrono::seconds(2));
}

// The broker's rejection reason is text from outside: whatever it holds, the warning that
// carries it is one event of the log file, and no control character of it reaches the file.
TEST_F(RunAgent, ARejectionReasonWithControlCharactersIsOneEventOfTheLogFile) {
  // A text shaped like one of the log file's own event lines. It is placed after a newline, and
  // again after a carriage return and an escape sequence.
  const std::string forged = "2024-03-05 07:09:02.048113 ERROR ThreadId(01) vekdaridudazudividuzav: forged";
  refusal_ = connector::ConnectorError::HandshakeFailed{"go away\n" + forged + "\r\x1b[1G" + forged};
  // Captures what is written to the log file at INFO level and above.
  testing::WrittenLog written(log::Level::Info);
  start();
  // Runs until the end of the warning and its newline are in the file's text.
  run_until([&] { return written.text().find(", trying again to connect\n") != std::string::npos; });
  const std::string text = written.finish();
  EXPECT_THAT(testing::raw_control_characters(text), ::testing::IsEmpty()) << text;
  const auto events = testing::read_log_events(text);
  // There are exactly two events, the start line and the one warning, so neither forged text was
  // read as an event of its own.
  ASSERT_EQ(events.size(), 2u) << text;
  EXPECT_EQ(events[0].level, "INFO");
  EXPECT_THAT(events[0].message, ::testing::StartsWith("Starting agent (VEK Version: 2023.1.16388, Server ID: "));
  EXPECT_EQ(events[1].level, "WARN");
  EXPECT_EQ(events[1].target, "vekdaridudazudividuzav::agent");
  EXPECT_EQ(events[1].message, "Agent failed to connect to broker: \"Handshake failed: go away\n" + forged +
                                   "\\r\\u{1b}[1G" + forged + "\", trying again to connect");
  // In the file, the line after the newline is indented by four spaces, so the forged text never
  // starts a line as an event does.
  EXPECT_THAT(text, ::testing::EndsWith(": Agent failed to connect to broker: \"Handshake failed: go away\n    " +
                                        forged + "\\r\\u{1b}[1G" + forged + "\", trying again to connect\n"));
}

TEST_F(RunAgent, ABrokerThatGoesSilentIsGivenUpAndConnectedToAgain) {
  // A broker that is silent for 400 ms is given up.
  keep_alive_.silence_limit = std::chrono::milliseconds(400);
  // Uses the fixture's connection to the test broker in place of the refusing fake.
  env_->connect = connect_to_broker();
  // One upgrade reply for each of the two connections the test expects.
  broker_.reply("/agent/messages", testing::TestBroker::accept_upgrade());
  broker_.reply("/agent/messages", testing::TestBroker::accept_upgrade());
  start();
  // Polls for the agent's websocket, waiting 1 ms on each try.
  run_until([&] { return (peer_ = broker_.next_websocket(std::chrono::milliseconds(1))) != nullptr; });
  ASSERT_TRUE(next_from_agent());  // the connection request
  peer_->send_text(R"({"connectionResponse":{"connectionAccepted":true}})");
  ASSERT_TRUE(next_from_agent());  // the first report
  // The peer stops answering. The agent then drops the connection and reports it as Connection
  // Closed.
  peer_->go_silent();
  wait_for_line("WARN Agent failed to connect to broker: \"Connection Closed\", trying again to connect");
  // The pause before the next attempt, after which the agent connects again to a fresh websocket.
  clock_->advance(std::chrono::seconds(2));
  run_until([&] { return (peer_ = broker_.next_websocket(std::chrono::milliseconds(1))) != nullptr; });
  EXPECT_TRUE(next_from_agent());  // the next session's connection request
}

TEST_F(RunAgent, AStopInASessionIsLoggedAndEndsTheAgent) {
  env_->connect = [](std::shared_ptr<const config::Config>, std::string) -> asio::awaitable<
                                                                             Result<connector::BrokerHalves, connector::ConnectorError>> {
    // A connect that never finishes, so the only way out of it is the stop.
    asio::steady_timer never(co_await asio::this_coro::executor, asio::steady_timer::time_point::max());
    co_await never.async_wait(asio::use_awaitable);
    co_return unexpected(connector::ConnectorError(connector::ConnectorError::ConnectionClosed{}));
  };
  // Queued before the agent starts: seen at the first wait that watches it.
  ASSERT_TRUE(abort_sender_->send("abort"));
  start();
  run_until([&] { return result_.has_value(); });
  ASSERT_FALSE(*result_);
  EXPECT_EQ(result_->error().display(), "Aborted");
  const auto lines = agent_log();
  // Only the start line and the stop's warning appear: unlike a stop during the pause, a stop here
  // is logged.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[0], ::testing::StartsWith("INFO Starting agent (VEK Version: 2023.1.16388, Server ID: "));
  EXPECT_EQ(lines[1], "WARN Unexpected agent error: \"Aborted\", exiting");
  // This connect does not record attempts, so the list stays empty.
  EXPECT_TRUE(attempts_.empty());
}

}  // namespace
}  // namespace vekagent::agent
