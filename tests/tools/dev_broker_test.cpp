// The development broker as a person or a script uses it: the real executable, run with a
// script, and the agent's own connector with a test's hand on the WebSocket in place of the
// agent.

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "broker/messages.h"
#include "child_process.h"
#include "config/config.h"
#include "connector/connect.h"
#include "connector/credentials.h"
#include "connector/default_software_statement.h"
#include "dev_broker_run.h"
#include "dirs/dirs.h"
#include "sanitizers.h"
#include "support/base64.h"
#include "support/text_file.h"
#include "temp_dir.h"

namespace vekagent::testing {
namespace {

namespace asio = boost::asio;
using ::testing::HasSubstr;
using ::testing::Not;

// Unsets the proxy variables in this test process's own environment, for every connection made
// after it.
void clear_proxies() {
  for (const char* proxy : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
    unsetenv(proxy);
  }
}

// The agent's side of the WebSocket, driven by the test through the agent's own connector.
class AgentSide {
 public:
  AgentSide() {
    clear_proxies();
    // The connector's cache, and with it the credentials, lives in a temporary folder of this
    // AgentSide alone, so each AgentSide starts unregistered.
    folders_.cache = cache_.path();
  }

  // Where the connector keeps the credentials: a cache folder of this agent's own.
  std::filesystem::path credentials_file() const { return folders_.cache_file_path("credentials.toml"); }

  // Builds a minimal configuration from the broker's port and CA file, then runs connect_to_broker
  // to completion on this thread through run().
  Result<connector::BrokerHalves, connector::ConnectorError> connect(const DevBrokerRun& broker) {
    config::AgentConfig::Settings settings;
    settings.broker_host = "127.0.0.1";
    settings.broker_port = broker.port();
    settings.ca_file = broker.ca_file().string();
    auto config = std::make_shared<const config::Config>(
        config::Config{"1", config::AgentConfig(settings, folders_), config::LogConfig({}, folders_)});
    // "server-1" is the server id that the broker's registration line shows in the first test.
    return run(connector::connect_to_broker(config, "server-1", pool_.get_executor()));
  }

  // A connection whose handshake the broker has accepted.
  connector::BrokerHalves accepted(const DevBrokerRun& broker) {
    auto halves = connect(broker);
    // Throws rather than asserting, because it returns a value and may be called from inside an
    // expression.
    if (!halves) throw std::runtime_error("cannot connect: " + halves.error().display());
    send(*halves, broker::make_connection_request(0, 0));
    if (!receive(*halves).connection_response) throw std::runtime_error("the handshake was not answered");
    return std::move(*halves);
  }

  void send(connector::BrokerHalves& halves, const broker::AgentMessage& message) {
    auto sent = run(halves.write.send_text(broker::serialize_agent_message(message)));
    if (!sent) throw std::runtime_error("cannot send: " + sent.error().display());
  }

  // The next message that is not the answer to a report: those come whenever the broker has
  // read a report, so they are kept aside.
  broker::BrokerMessage receive(connector::BrokerHalves& halves) {
    for (;;) {
      auto received = run(halves.read.next());
      if (!received) throw std::runtime_error("no message from the broker: " + received.error().display());
      if (received->kind != connector::ReceivedMessage::Kind::Text) {
        throw std::runtime_error("not a text message from the broker: " + received->data);
      }
      auto message = broker::parse_broker_message(received->data);
      if (!message) throw std::runtime_error("not a broker message: " + received->data);
      if (!message->sessions_update_response) return *message;
      // The answer's request id is recorded, or an empty string when it has none, so a test can
      // check which reports were answered.
      reports_answered.push_back(message->sessions_update_response->request_id.value_or(""));
    }
  }

  std::vector<std::string> reports_answered;

  asio::any_io_executor blocking() { return pool_.get_executor(); }

  // Runs one coroutine to its end on io_, driving io_ from the calling thread. It gives up after
  // 10 s, and an exception from the coroutine is rethrown here.
  template <class T>
  T run(asio::awaitable<T> task) {
    std::optional<T> result;
    std::exception_ptr failure;
    // On an exception, co_spawn passes a default-made T, so result is set and the loop still ends.
    asio::co_spawn(io_, std::move(task), [&](std::exception_ptr error, T value) {
      failure = error;
      result = std::move(value);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!result) {
      if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("gave up waiting");
      // run_for leaves the context stopped once it runs out of work. Without restart, every later
      // run_for would return 0 at once.
      io_.restart();
      // When nothing ran, it sleeps 1 ms so the wait does not spin a core.
      if (io_.run_for(std::chrono::milliseconds(5)) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
  }

 private:
  TempDir cache_;
  dirs::Dirs folders_;
  asio::io_context io_;
  // Two threads that the connector is given as its executor, and that blocking() hands out.
  asio::thread_pool pool_{2};
};

// A fixed server with one endpoint and the tag room=lab; the first test matches the broker's
// output lines against these values.
broker::AgentMessage report(std::vector<broker::VekSession> sessions) {
  broker::VekServer server;
  server.hostname = "host-1";
  server.ip = "10.0.0.5";
  server.id = "server-1";
  server.port = 8443;
  server.server_state = "READY";
  server.version = "2021.0.11123";
  server.vek_endpoints = std::vector{broker::VekEndpoint{"0.0.0.0", 8443, "http", "/"}};
  server.tags = std::vector{broker::Tag{"room", "lab"}};
  return broker::make_sessions_update_request(std::move(server), std::move(sessions));
}

// The session is in the Created state; the broker prints it as CREATING/PENDING_PREPARATION.
vek::Session created_session(std::string id) {
  vek::Session session;
  session.id = std::move(id);
  session.name = "Demo desk";
  session.owner = "bob";
  session.session_type = "VIRTUAL";
  session.status = vek::SessionState::Created;
  return session;
}

TEST(DevBroker, RegistersAnAgentAcceptsItsWebSocketAndCarriesRequestsAndResponses) {
  TempDir folder;
  write_file(folder / "permissions", "bob: full\n");
  // The length is given explicitly as 27 bytes, the size the broker must report for the saved
  // image.
  const std::string image("\x89PNG\r\n\x1a\nnot really an image", 27);
  // Each request step waits for the agent's answer before the next one is sent, so the messages
  // below arrive in the script's order.
  DevBrokerRun broker(folder, fmt::format(R"(wait-connected timeout=20
create s1 bob name="Demo desk" max-clients=2 gl=on permissions={}
expect-response success timeout=20
screenshot s1 max-width=64 max-height=48
expect-response success timeout=20
close s9
expect-response failure VEK_CLI_ERROR timeout=20
wait-report timeout=20
)",
                                          (folder / "permissions").string()));
  AgentSide agent;
  auto halves = agent.connect(broker);
  ASSERT_TRUE(halves) << halves.error().display();

  const broker::AgentMessage hello = broker::make_connection_request(0, 0);
  agent.send(*halves, hello);
  const broker::BrokerMessage accepted = agent.receive(*halves);
  ASSERT_TRUE(accepted.connection_response);
  EXPECT_EQ(accepted.connection_response->connection_accepted, true);
  // The acceptance carries the request id of the connection request it answers.
  EXPECT_EQ(accepted.connection_response->request_id, hello.connection_request->request_id);

  const broker::AgentMessage first_report = report({});
  // The first report is sent before the create request arrives; its answer may come at any point
  // after, so receive() sets it aside.
  agent.send(*halves, first_report);

  broker::BrokerMessage create = agent.receive(*halves);
  ASSERT_TRUE(create.create_session_request);
  const broker::CreateSessionRequest& asked = *create.create_session_request;
  EXPECT_EQ(asked.request_id, "request-1");
  EXPECT_EQ(asked.session_id, "s1");
  EXPECT_EQ(asked.user, "bob");
  EXPECT_EQ(asked.type, "VIRTUAL");
  EXPECT_EQ(asked.name, "Demo desk");
  EXPECT_EQ(asked.max_concurrent_client, 2);
  EXPECT_EQ(asked.vek_gl_enabled, true);
  // The permissions file travels base64-encoded inside the create request.
  EXPECT_EQ(asked.permissions_file, base64_encode("bob: full\n"));
  agent.send(*halves, broker::make_create_session_response(std::move(*create.create_session_request), "server-1",
                                                           created_session("s1")));

  broker::BrokerMessage screenshot = agent.receive(*halves);
  ASSERT_TRUE(screenshot.get_screenshot_request);
  EXPECT_EQ(screenshot.get_screenshot_request->max_width, 64);
  EXPECT_EQ(screenshot.get_screenshot_request->max_height, 48);
  EXPECT_EQ(screenshot.get_screenshot_request->format, "png");
  agent.send(*halves, broker::make_get_screenshot_response(std::move(*screenshot.get_screenshot_request),
                                                           vek::SessionScreenshot{64, 40, "PNG", base64_encode(image)}));

  // The report was answered before the broker read the create response.
  EXPECT_THAT(agent.reports_answered, ::testing::ElementsAre(*first_report.sessions_update_request->request_id));

  broker::BrokerMessage close = agent.receive(*halves);
  ASSERT_TRUE(close.delete_session_request);
  EXPECT_EQ(close.delete_session_request->session_id, "s9");
  // A failure whose tool exit code 3 must show up in the broker's line for the close request.
  agent.send(*halves, broker::make_delete_session_response(
                          std::move(*close.delete_session_request),
                          tl::unexpected(vek::VekError(vek::VekCliError{"Error: session 's9' does not exist", 3}))));

  // The script waits for a report that comes after its wait began.
  ASSERT_TRUE(broker.shows("script: wait-report")) << broker.out();
  broker::VekSession running;
  running.id = "s1";
  running.owner = "bob";
  running.state = "READY";
  // Sent only after the broker shows that it is waiting, so this report counts for wait-report.
  agent.send(*halves, report({running}));
  // Exit status 0 means every step of the script succeeded.
  ASSERT_EQ(broker.wait(), 0) << broker.out();

  const std::string out = broker.out();
  EXPECT_THAT(out, HasSubstr("agent registering: server id server-1, client name \"vek-sm-agent\", software "
                             "statement of 220 characters"));
  EXPECT_THAT(out, HasSubstr("agent #1: connection accepted (protocol version 0)"));
  EXPECT_THAT(out, HasSubstr("agent #1 report: READY, display server 2021.0.11123"));
  EXPECT_THAT(out, HasSubstr("endpoints: http 0.0.0.0:8443 /"));
  EXPECT_THAT(out, HasSubstr("sessions: none"));
  EXPECT_THAT(out, HasSubstr("tags: room=lab"));
  EXPECT_THAT(out, HasSubstr("sent request-1 to agent #1: create session s1 for bob (VIRTUAL), name \"Demo desk\""));
  EXPECT_THAT(out, HasSubstr("agent #1 answered create request-1 of session s1 after"));
  EXPECT_THAT(out, HasSubstr("session s1 CREATING/PENDING_PREPARATION owner bob, name \"Demo desk\", VIRTUAL"));
  EXPECT_THAT(out, HasSubstr("agent #1 answered screenshot request-2 of session s1 after"));
  // Screenshots are saved under the session id and the request id.
  EXPECT_THAT(out, HasSubstr(fmt::format("png image of 27 bytes saved to {}",
                                         (broker.screenshots() / "s1-request-2.png").string())));
  EXPECT_THAT(out, HasSubstr(": failure VEK_CLI_ERROR (tool exit code 3): vek command failed: Error: session 's9' "
                             "does not exist"));
  EXPECT_THAT(out, HasSubstr("sessions (1):"));
  EXPECT_THAT(out, HasSubstr("s1 READY owner bob"));
  EXPECT_EQ(read_file(broker.screenshots() / "s1-request-2.png"), image);

  // Secrets show by their first characters only.
  const auto credentials = read_utf8_file(agent.credentials_file());
  ASSERT_TRUE(credentials);
  const auto pair = connector::parse_credentials(*credentials);
  ASSERT_TRUE(pair);
  EXPECT_THAT(out, Not(HasSubstr(pair->client_secret)));
  // The secret is shown as its first 8 characters followed by an ellipsis, and never whole.
  EXPECT_THAT(out, HasSubstr(pair->client_secret.substr(0, 8) + "…"));
  // Not even the first 12 characters of the software statement appear.
  EXPECT_THAT(out, Not(HasSubstr(connector::default_software_statement().substr(0, 12))));
}

TEST(DevBroker, SendsAnAgentWithUnknownCredentialsToRegisterAgainRefusesUnknownTokensAndDisconnects) {
  TempDir folder;
  DevBrokerRun broker(folder, "wait-connected timeout=20\ndisconnect\n");
  AgentSide agent;
  const auto credentials = agent.credentials_file();
  // Credentials this broker never issued, so the token request is refused as coming from an
  // unknown client.
  write_file(credentials, "client_id = \"from-another-broker\"\nclient_secret = \"s3cr3t-s3cr3t\"\n");

  // A WebSocket opened with a made-up token, skipping the connector's registration; the broker
  // must refuse it with 401.
  auto refused = agent.run(connector::open_broker_websocket(
      {"127.0.0.1", broker.port()}, connector::load_trust_store(std::nullopt, false).value(), "made-up-token",
      agent.blocking()));
  EXPECT_FALSE(refused);
  EXPECT_TRUE(broker.shows("WebSocket refused (401): token made-up-… was never issued"));

  // Through the connector, the stale credentials are refused and the agent registers again, as the
  // broker's output lines below show; the handshake then succeeds.
  auto halves = agent.accepted(broker);
  // The script's disconnect step closes the connection, so the next frame read is a Close.
  const auto closed = agent.run(halves.read.next());
  ASSERT_TRUE(closed) << closed.error().display();
  EXPECT_EQ(closed->kind, connector::ReceivedMessage::Kind::Close);
  ASSERT_EQ(broker.wait(), 0) << broker.out();
  EXPECT_THAT(broker.out(), HasSubstr("token refused (401) for client from-ano…: unknown client; the agent should "
                                      "register again"));
  EXPECT_THAT(broker.out(), HasSubstr("agent registering: server id server-1"));
  EXPECT_THAT(broker.out(), HasSubstr("closing the connection of agent #1"));
}

// A silenced connection stays open but is read no more: what the agent sends on it goes unseen
// (it was sent before the agent's next connection began, which is read), and that next
// connection is served as usual.
TEST(DevBroker, SilencesTheAgentsConnectionAndServesItsNextOne) {
  TempDir folder;
  DevBrokerRun broker(folder, R"(wait-connected timeout=20
silence
wait-connected timeout=20
wait-report timeout=20
)");
  AgentSide agent;
  auto first = agent.accepted(broker);
  // Waiting until the silence is in effect means the report below is sent after it, and so it goes
  // unread.
  ASSERT_TRUE(broker.shows("silenced agent #1")) << broker.out();
  agent.send(first, report({}));

  // The second connection becomes agent #2, and its report is the one that satisfies wait-report.
  auto second = agent.accepted(broker);
  ASSERT_TRUE(broker.shows("script: wait-report")) << broker.out();
  agent.send(second, report({}));
  ASSERT_EQ(broker.wait(), 0) << broker.out();

  const std::string out = broker.out();
  EXPECT_THAT(out, HasSubstr("silenced agent #1: its connection stays open, but nothing more is read from it or "
                             "written to it"));
  EXPECT_THAT(out, HasSubstr("agent #2 report: "));
  EXPECT_THAT(out, Not(HasSubstr("agent #1 report")));
  EXPECT_THAT(out, Not(HasSubstr("agent #1 disconnected")));
}

TEST(DevBroker, SendsGarbageThatHoldsNoRequestTheAgentCouldAnswer) {
  TempDir folder;
  // 32 frames of at most 100 bytes each.
  constexpr int kFrames = 32;  // each kind twice
  DevBrokerRun broker(folder, fmt::format("wait-connected timeout=20\ngarbage {} largest=100\n", kFrames));
  AgentSide agent;
  auto halves = agent.accepted(broker);

  int binary = 0;
  int unreadable = 0;
  int largest = 0;  // of the text frames
  for (int i = 0; i < kFrames; ++i) {
    const auto frame = agent.run(halves.read.next());
    ASSERT_TRUE(frame) << frame.error().display();
    if (frame->kind == connector::ReceivedMessage::Kind::Binary) {
      ++binary;
      continue;
    }
    ASSERT_EQ(frame->kind, connector::ReceivedMessage::Kind::Text);
    // The biggest text frame must be exactly the largest= value.
    largest = std::max(largest, static_cast<int>(frame->data.size()));
    const auto message = broker::parse_broker_message(frame->data);
    if (!message) {
      ++unreadable;
      continue;
    }
    // A frame that does parse must still hold none of the requests an agent answers.
    EXPECT_FALSE(message->create_session_request || message->delete_session_request ||
                 message->get_screenshot_request || message->update_session_permissions_request)
        << frame->data;
  }
  // Exactly 2 of the 32 frames are binary.
  EXPECT_EQ(binary, 2);
  EXPECT_GE(unreadable, 2 * 9);
  EXPECT_EQ(largest, 100);
  ASSERT_EQ(broker.wait(), 0) << broker.out();
  EXPECT_THAT(broker.out(), HasSubstr(fmt::format("sent {} frames (", kFrames)));
}

TEST(DevBroker, AFailedWaitEndsTheScriptWithStatusOne) {
  TempDir folder;
  DevBrokerRun broker(folder, "# nobody connects\nwait-connected timeout=1\ncreate never-sent bob\n");
  EXPECT_EQ(broker.wait(), 1);
  // The script's timeout, with the allowance DevBrokerRun gives it.
  EXPECT_THAT(broker.out(), HasSubstr(fmt::format("wait-connected: no agent connected within {} s",
                                                  allowance(std::chrono::seconds(1)).count())));
  // The failed wait stops the script at its own line, and the broker exits with status 1.
  EXPECT_THAT(broker.out(), HasSubstr("script stopped at line 2"));
  EXPECT_THAT(broker.out(), Not(HasSubstr("never-sent")));
}

}  // namespace
}  // namespace vekagent::testing
