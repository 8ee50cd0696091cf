// Whole connection attempts against the loopback broker: what goes over the wire, what is
// cached, what is logged and in which order.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <future>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/system/system_error.hpp>

#include "base/debug.h"
#include "broker_fixture.h"
#include "connector/connect.h"
#include "connector/default_software_statement.h"
#include "connector/token.h"
#include "platform/system_errors.h"
#include "test_certificates.h"

namespace vekagent::connector {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;
using ::testing::StartsWith;
using testing::TestBroker;
using testing::unresolvable_host;
using Lines = std::vector<std::string>;

// The issued-at member is a string here because the registration tests show an integer there is
// refused as a JSON error.
TestBroker::Reply credentials_reply(std::string_view id, std::string_view secret) {
  return {200, fmt::format(R"({{"client_id":"{}","client_secret":"{}","client_id_issued_at":"0"}})", id, secret)};
}

// expires_in stays within u32; the token tests show that -1 or 4294967296 ends the attempt.
TestBroker::Reply token_reply(std::string_view token) {
  return {200, fmt::format(R"({{"access_token":"{}","token_type":"bearer","expires_in":3600}})", token)};
}

// Only this exact error text starts a renewal. The token tests show that "Unauthorized_client" or
// "unauthorized_client " ends the attempt instead.
const TestBroker::Reply kUnauthorized{400, R"({"error":"unauthorized_client"})"};

// The system's errors that these attempts meet, as the log shows them.
#ifdef _WIN32
// The words are the system's own (Wine's differ from Windows'), so the codes are what is pinned;
// opening or deleting a folder as a file is refused as access denied.
const std::string kNotFound = platform::os_error_from_code(2).display();
const std::string kFolderAsFile = platform::os_error_from_code(5).display();
#else
const std::string kNotFound = "No such file or directory (os error 2)";
const std::string kFolderAsFile = "Is a directory (os error 21)";
#endif

// Cuts each target at its '?', so "/agent/token?grant_type=client_credentials" compares equal to
// kTokenPath. A target without '?' gets npos from find and is kept whole.
std::vector<std::string> paths_of(const std::vector<TestBroker::Request>& requests) {
  std::vector<std::string> paths;
  for (const auto& request : requests) paths.push_back(request.target.substr(0, request.target.find('?')));
  return paths;
}

class ConnectToBroker : public BrokerFixture {
 protected:
  // The server id "server-1" is what the registration body carries as vek_server_id.
  Result<BrokerHalves, ConnectorError> connect(config::AgentConfig::Settings settings) {
    return run(connect_to_broker(config_of(std::move(settings)), "server-1", blocking()));
  }
  // A connection with cached credentials and the broker's end of its WebSocket.
  std::pair<Result<BrokerHalves, ConnectorError>, std::shared_ptr<TestBroker::WebSocketPeer>> open_connection(
      TestBroker& broker) {
    // Cached credentials mean no registration reply is needed, only the token and the upgrade.
    write_credentials("id-1", "secret-1");
    broker.reply(kTokenPath, token_reply("token-1"));
    broker.reply(kMessagesPath, TestBroker::accept_upgrade());
    auto halves = connect(settings_for(broker));
    // The peer is fetched only on success; otherwise it is nullptr, so callers' ASSERT_NE stops
    // before waiting on a WebSocket that never opens.
    auto peer = halves ? broker.next_websocket() : nullptr;
    return {std::move(halves), std::move(peer)};
  }

  // debug_str quotes the path the way the connector log prints it.
  std::string loading_ca_line() const { return "INFO Loading CA Certificate " + debug_str(ca_file_.string()); }
  // Up to the token request, with the default statement and the test authority.
  Lines attempt_start_lines() const {
    // The order is pinned: statement choice, CA load, token announcement, TLS connector. The
    // credentials lines follow only after these.
    return {"DEBUG Using default software statement", loading_ca_line(), "INFO Retrieving new token",
            "INFO Using secure TLS Connector with specified CA"};
  }
  std::string saved_line() const {
    return "INFO Successfully updated credentials file: " + debug_path(credentials_path());
  }
  static Lines registration_lines(const TestBroker& broker) {
    // On a first run the cache read fails with not-found, which is only a warning. The register
    // URL is built from the configured host and the broker's port.
    return {"WARN Unable to get credentials from file: " + kNotFound,
            "INFO Credentials not found in cache - renewing",
            fmt::format("INFO Retrieving a Credentials pair from Broker endpoint: https://127.0.0.1:{}{}",
                        broker.port(), kRegisterPath)};
  }
  // The mode defaults to the CA-verified wording; the insecure test writes its own lines.
  static Lines websocket_lines(const TestBroker& broker, std::string_view mode = "with specified CA") {
    return {fmt::format("DEBUG Connecting to: 127.0.0.1:{}", broker.port()),
            fmt::format("DEBUG TCP connection established to 127.0.0.1:{}", broker.port()),
            fmt::format("INFO Using secure TLS Connector {}", mode), "INFO TLS connection established with: \"127.0.0.1\""};
  }

  // Flattens the parts in order, so ElementsAreArray checks the whole log sequence and not only
  // set membership.
  static Lines concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }
};

TEST_F(ConnectToBroker, FirstRunRegistersCachesTheCredentialsAndOpensTheWebSocket) {
  TestBroker broker;
  broker.reply(kRegisterPath, credentials_reply("id-1", "secret-1"));
  broker.reply(kTokenPath, token_reply("token-1"));
  broker.reply(kMessagesPath, TestBroker::accept_upgrade());

  const auto halves = connect(settings_for(broker));
  ASSERT_TRUE(halves.has_value()) << halves.error().display();

  // Registration sits between the TLS connector line and the saved line, and the token is decoded
  // only after the pair is cached.
  EXPECT_THAT(connector_log(),
              ElementsAreArray(concat({attempt_start_lines(),
                                       registration_lines(broker),
                                       {saved_line(), "INFO Successfully decoded authentication token"},
                                       websocket_lines(broker)})));

  // The file holds just the two keys; the issued-at member of the reply is not cached.
  EXPECT_EQ(testing::read_file(credentials_path()), "client_id = \"id-1\"\nclient_secret = \"secret-1\"\n");
#ifndef _WIN32
  // Windows keeps the owner-only rule in the file's access control list, which the platform's
  // tests read.
  EXPECT_EQ(std::filesystem::status(credentials_path()).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#endif

  const auto requests = broker.requests();
  // Exactly three requests, in order: register, token and upgrade. There are no retries and no
  // extra calls.
  ASSERT_EQ(requests.size(), 3u);
  const auto& registration = requests[0];
  EXPECT_EQ(registration.method, "POST");
  EXPECT_EQ(registration.target, kRegisterPath);
  EXPECT_THAT(registration.header("content-type"), Optional(std::string("application/json")));
  // default_software_statement() fills the statement when no statement path is configured, as the
  // "Using default software statement" line shows.
  EXPECT_EQ(registration.body, fmt::format(R"({{"software_statement":"{}","client_name":"vek-sm-agent",)"
                                           R"("vek_server_id":"server-1"}})",
                                           default_software_statement()));
  const auto& token = requests[1];
  EXPECT_EQ(token.method, "POST");
  // The grant type travels in the query, with no content type and an empty body, as the next
  // checks require.
  EXPECT_EQ(token.target, "/agent/token?grant_type=client_credentials");
  EXPECT_THAT(token.header("authorization"), Optional(std::string("Basic aWQtMTpzZWNyZXQtMQ==")));
  EXPECT_EQ(token.header("content-type"), std::nullopt);
  EXPECT_EQ(token.body, "");
  const auto& upgrade = requests[2];
  EXPECT_EQ(upgrade.target, kMessagesPath);
  // The upgrade carries the token from the token reply as a Bearer header.
  EXPECT_THAT(upgrade.header("authorization"), Optional(std::string("Bearer token-1")));
}

TEST_F(ConnectToBroker, ReachesABrokerWrittenAsABracketedIpv6Address) {
  std::optional<TestBroker> broker;
  try {
    // The broker binds ::1 itself; where the host has no IPv6 loopback that throws, and the test
    // is skipped.
    broker.emplace(TestBroker::Identity::Loopback, "::1");
  } catch (const std::exception& error) {
    GTEST_SKIP() << "no IPv6 loopback address here: " << error.what();
  }
  write_credentials("id-1", "secret-1");
  broker->reply(kTokenPath, token_reply("token-1"));
  broker->reply(kMessagesPath, TestBroker::accept_upgrade());
  auto settings = settings_for(*broker);
  // The host is given with brackets; the log lines checked below keep them exactly as configured.
  settings.broker_host = "[::1]";

  const auto halves = connect(settings);
  ASSERT_TRUE(halves.has_value()) << halves.error().display();
  EXPECT_NE(broker->next_websocket(), nullptr);
  EXPECT_THAT(paths_of(broker->requests()), ElementsAre(kTokenPath, kMessagesPath));
  EXPECT_THAT(connector_log(), Contains(fmt::format("DEBUG Connecting to: [::1]:{}", broker->port())));
  EXPECT_THAT(connector_log(), Contains("INFO TLS connection established with: \"[::1]\""));
}

TEST_F(ConnectToBroker, HalvesCarryMessagesBothWays) {
  TestBroker broker;
  auto [halves, peer] = open_connection(broker);
  ASSERT_TRUE(halves.has_value()) << halves.error().display();
  ASSERT_NE(peer, nullptr);

  peer->send_text(R"({"connectionResponse":{}})");
  // next() returns the first data message; the broker's text arrives as a Text kind with its bytes
  // unchanged.
  auto received = run(halves->read.next());
  ASSERT_TRUE(received.has_value()) << received.error().display();
  EXPECT_EQ(received->kind, ReceivedMessage::Kind::Text);
  EXPECT_EQ(received->data, R"({"connectionResponse":{}})");

  const auto sent = run(halves->write.send_text(R"({"connectionRequest":{}})"));
  ASSERT_TRUE(sent.has_value()) << sent.error().display();
  EXPECT_THAT(peer->read(), Optional(TestBroker::WebSocketPeer::Message{true, R"({"connectionRequest":{}})"}));

  // Ping and pong frames reach the listener while the read goes on; a binary message and the
  // close come through the read.
  std::vector<ReceivedMessage> control_frames;
  // The listener is set before the control frames are sent, so ping and pong reach it rather than
  // next(). The read that follows returns the binary message sent after them.
  halves->read.on_control_frame([&](ReceivedMessage frame) { control_frames.push_back(std::move(frame)); });
  peer->send_ping("are you there");
  peer->send_pong("here");
  peer->send_binary("\x01\x02");
  received = run(halves->read.next());
  ASSERT_TRUE(received.has_value()) << received.error().display();
  EXPECT_EQ(received->kind, ReceivedMessage::Kind::Binary);
  EXPECT_EQ(received->data, "\x01\x02");
  // The two frames arrive in sending order, ping before pong, each with its payload.
  ASSERT_EQ(control_frames.size(), 2u);
  EXPECT_EQ(control_frames[0].kind, ReceivedMessage::Kind::Ping);
  EXPECT_EQ(control_frames[0].data, "are you there");
  EXPECT_EQ(control_frames[1].kind, ReceivedMessage::Kind::Pong);
  EXPECT_EQ(control_frames[1].data, "here");
  // A close from the peer is not an error: next() returns it as a message of kind Close.
  peer->close();
  received = run(halves->read.next());
  ASSERT_TRUE(received.has_value()) << received.error().display();
  EXPECT_EQ(received->kind, ReceivedMessage::Kind::Close);
}

TEST_F(ConnectToBroker, OverlappingSendsArriveWholeOnceEachAndInOrder) {
  TestBroker broker;
  auto [halves, peer] = open_connection(broker);
  ASSERT_TRUE(halves.has_value()) << halves.error().display();
  ASSERT_NE(peer, nullptr);

  constexpr int kSenders = 1000;
  // Long enough that each write takes several turns of the socket.
  const auto message = [](int i) {
    // Each message is the index padded to four digits, a colon, then 3000+i copies of one letter.
    // For example, i=27 gives "0027:" and 3027 'b's, since 'a'+27%26 is 'b'. The prefix and length
    // make any interleaving or reordering visible.
    return fmt::format("{:04}:{}", i, std::string(3000 + i, static_cast<char>('a' + i % 26)));
  };
  int sent = 0;
  int failed = 0;
  for (int i = 0; i < kSenders; ++i) {
    // All thousand sends are spawned before the io_context runs and none is awaited, so every
    // write is in flight on the one socket at once.
    boost::asio::co_spawn(io_, halves->write.send_text(message(i)),
                          [&](std::exception_ptr failure, Result<void, ConnectorError> result) {
                            // A send counts as sent only if it threw nothing and returned success;
                            // anything else counts as failed, so the loop below always ends.
                            ++(!failure && result ? sent : failed);
                          });
  }
  run_until([&] { return sent + failed == kSenders; });
  EXPECT_EQ(sent, kSenders);
  for (int i = 0; i < kSenders; ++i) {
    const auto received = peer->read();
    ASSERT_TRUE(received.has_value()) << i;
    // The i-th frame read must equal message(i) exactly: whole, unsplit and in spawn order.
    ASSERT_EQ(received->payload, message(i));
  }
  // A zero-wait read finding nothing shows no message was delivered twice.
  EXPECT_EQ(peer->read(std::chrono::milliseconds(0)), std::nullopt);
}

TEST_F(ConnectToBroker, CachedCredentialsSkipTheRegistration) {
  // The extra key "issued" is tolerated when reading; unknown keys do not make the cache unusable.
  testing::write_file(credentials_path(), "client_id = \"id-1\"\nclient_secret = \"secret-1\"\nissued = 5\n");
  TestBroker broker;
  broker.reply(kTokenPath, token_reply("token-1"));
  broker.reply(kMessagesPath, TestBroker::accept_upgrade());

  const auto halves = connect(settings_for(broker));
  ASSERT_TRUE(halves.has_value()) << halves.error().display();

  EXPECT_THAT(connector_log(),
              ElementsAreArray(concat({attempt_start_lines(),
                                       {"INFO Using existing credentials", "INFO Successfully decoded authentication token"},
                                       websocket_lines(broker)})));
  EXPECT_THAT(paths_of(broker.requests()), ElementsAre(kTokenPath, kMessagesPath));
  // The cached pair authenticates the token request; no register request is made at all.
  EXPECT_THAT(broker.requests()[0].header("authorization"), Optional(std::string("Basic aWQtMTpzZWNyZXQtMQ==")));
}

TEST_F(ConnectToBroker, RefusedCredentialsAreDeletedAndRegisteredAgainOnce) {
  write_credentials("id-old", "secret-old");
  const auto statement_file = files_ / "statement";
  // The statement file has leading bytes before its text and a CRLF ending. The body check below
  // shows the leading bytes kept and the line ending dropped.
  testing::write_file(statement_file, "\xEF\xBB\xBFstatement-from-file\r\n");
  TestBroker broker;
  // Replies queue per path and are used in order: the first token request is refused and the
  // second succeeds.
  broker.reply(kTokenPath, kUnauthorized);
  broker.reply(kRegisterPath, credentials_reply("id-2", "secret-2"));
  broker.reply(kTokenPath, token_reply("token-2"));
  broker.reply(kMessagesPath, TestBroker::accept_upgrade());
  auto settings = settings_for(broker);
  settings.software_statement_path = statement_file.string();

  const auto halves = connect(settings);
  ASSERT_TRUE(halves.has_value()) << halves.error().display();

  // With a statement file there is no "Using default software statement" line. The refusal deletes
  // the cache, then a second token attempt registers anew.
  EXPECT_THAT(connector_log(),
              ElementsAreArray(concat(
                  {{loading_ca_line(), "INFO Retrieving new token", "INFO Using secure TLS Connector with specified CA",
                    "INFO Using existing credentials", "INFO Client unauthorized, deleting credentials retry register client",
                    "INFO Successfully deleted credentials file", "INFO Retrieving new token, second attempt",
                    "INFO Using secure TLS Connector with specified CA"},
                   registration_lines(broker),
                   {saved_line(), "INFO Successfully decoded authentication token"},
                   websocket_lines(broker)})));
  const auto requests = broker.requests();
  EXPECT_THAT(paths_of(requests), ElementsAre(kTokenPath, kRegisterPath, kTokenPath, kMessagesPath));
  // The first token request used the old cached pair; the one at index 2 uses the newly registered
  // pair.
  EXPECT_THAT(requests[0].header("authorization"), Optional(std::string("Basic aWQtb2xkOnNlY3JldC1vbGQ=")));
  EXPECT_THAT(requests[1].body, StartsWith("{\"software_statement\":\"\xEF\xBB\xBFstatement-from-file\","));
  EXPECT_THAT(requests[2].header("authorization"), Optional(std::string("Basic aWQtMjpzZWNyZXQtMg==")));
  // The cache now holds the second pair, replacing the deleted old one.
  EXPECT_EQ(testing::read_file(credentials_path()), "client_id = \"id-2\"\nclient_secret = \"secret-2\"\n");
  EXPECT_THAT(requests[3].header("authorization"), Optional(std::string("Bearer token-2")));
}

TEST_F(ConnectToBroker, ASecondRefusalEndsTheAttempt) {
  TestBroker broker;
  broker.reply(kRegisterPath, credentials_reply("id-1", "secret-1"));
  broker.reply(kTokenPath, kUnauthorized);
  broker.reply(kRegisterPath, credentials_reply("id-2", "secret-2"));
  broker.reply(kTokenPath, kUnauthorized);

  const auto halves = connect(settings_for(broker));
  // The error is marked as unauthorized client, but its display text is the generic token error.
  ASSERT_FALSE(halves.has_value());
  EXPECT_TRUE(halves.error().is_unauthorized_client());
  EXPECT_EQ(halves.error().display(), "Retrieve Token Error");

  // Two register-and-token rounds are made and no upgrade. There is one renewal, not a loop.
  EXPECT_THAT(paths_of(broker.requests()), ElementsAre(kRegisterPath, kTokenPath, kRegisterPath, kTokenPath));
  // The log ends at the second saved line: the second refusal causes no deletion and no further
  // attempt.
  EXPECT_THAT(connector_log(),
              ElementsAreArray(concat({attempt_start_lines(),
                                       registration_lines(broker),
                                       {saved_line(), "INFO Client unauthorized, deleting credentials retry register client",
                                        "INFO Successfully deleted credentials file",
                                        "INFO Retrieving new token, second attempt",
                                        "INFO Using secure TLS Connector with specified CA"},
                                       registration_lines(broker), {saved_line()}})));
  // The second pair stays cached after the failed attempt, so the next attempt starts with it.
  EXPECT_EQ(testing::read_file(credentials_path()), "client_id = \"id-2\"\nclient_secret = \"secret-2\"\n");
}

TEST_F(ConnectToBroker, ACacheEntryThatCannotBeReadWrittenOrDeletedOnlyCostsWarnings) {
  // A folder in the file's place: unreadable as text, not replaceable, not removable.
  std::filesystem::create_directories(credentials_path() / "keep");
  TestBroker broker;
  broker.reply(kRegisterPath, credentials_reply("id-1", "secret-1"));
  broker.reply(kTokenPath, kUnauthorized);
  broker.reply(kRegisterPath, credentials_reply("id-2", "secret-2"));
  broker.reply(kTokenPath, token_reply("token-2"));
  broker.reply(kMessagesPath, TestBroker::accept_upgrade());

  const auto halves = connect(settings_for(broker));
  ASSERT_TRUE(halves.has_value()) << halves.error().display();

  // The failed write replaces the saved line with a warning, and registration goes on.
  const Lines registration = {
      "WARN Unable to get credentials from file: " + kFolderAsFile,
      "INFO Credentials not found in cache - renewing",
      fmt::format("INFO Retrieving a Credentials pair from Broker endpoint: https://127.0.0.1:{}{}", broker.port(),
                  kRegisterPath),
      "WARN Failed to update credentials file: " + debug_path(credentials_path())};
  EXPECT_THAT(connector_log(),
              ElementsAreArray(concat({attempt_start_lines(),
                                       registration,
                                       {"INFO Client unauthorized, deleting credentials retry register client",
                                        "WARN Failed to delete. Error : " + kFolderAsFile,
                                        "INFO Retrieving new token, second attempt",
                                        "INFO Using secure TLS Connector with specified CA"},
                                       registration,
                                       {"INFO Successfully decoded authentication token"}, websocket_lines(broker)})));
  // The pair that could not be cached still served its own attempt.
  EXPECT_THAT(broker.requests_to(kTokenPath).back().header("authorization"),
              Optional(std::string("Basic aWQtMjpzZWNyZXQtMg==")));
}

TEST_F(ConnectToBroker, ACacheFileAlreadyGoneAtRenewalOnlyCostsAWarning) {
  write_credentials("id-old", "secret-old");
  TestBroker broker;
  TestBroker::Reply refusal = kUnauthorized;
  // The hook runs before the refusal is sent, so the deletion that the refusal triggers finds
  // nothing there.
  refusal.before_answer = [path = credentials_path()] { std::filesystem::remove(path); };
  broker.reply(kTokenPath, refusal);
  broker.reply(kRegisterPath, credentials_reply("id-2", "secret-2"));
  broker.reply(kTokenPath, token_reply("token-2"));
  broker.reply(kMessagesPath, TestBroker::accept_upgrade());

  const auto halves = connect(settings_for(broker));
  ASSERT_TRUE(halves.has_value()) << halves.error().display();

  const Lines lines = connector_log();
  const auto renewal =
      std::find(lines.begin(), lines.end(), "INFO Client unauthorized, deleting credentials retry register client");
  // At least three lines from the renewal line make the two-line slice below valid. If the line is
  // missing, find returns end, the distance is 0, and the assert stops the test first.
  ASSERT_GE(std::distance(renewal, lines.end()), 3);
  EXPECT_EQ(Lines(renewal + 1, renewal + 3),
            (Lines{"WARN Failed to delete. Error : " + kNotFound,
                   "INFO Retrieving new token, second attempt"}));
  EXPECT_THAT(paths_of(broker.requests()), ElementsAre(kTokenPath, kRegisterPath, kTokenPath, kMessagesPath));
}

// Such a file is neither deleted nor replaced: every attempt fails the same way until it is
// removed or repaired.
TEST_F(ConnectToBroker, ACacheFileThatIsNoCredentialsDocumentFailsBeforeAnyRequest) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "TOML Error: missing field `client_id`"},
      {"client_id = \"id-1\"\n", "TOML Error: missing field `client_secret`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The file is rewritten for each case. Empty text lacks client_id, and the second case lacks
    // client_secret.
    testing::write_file(credentials_path(), c.text);
    TestBroker broker;

    const auto halves = connect(settings_for(broker));
    ASSERT_FALSE(halves.has_value());
    EXPECT_EQ(halves.error().display(), c.error);
    // No connection is made: a malformed cache fails the attempt before the network is used.
    EXPECT_EQ(broker.connections(), 0);
    // The file is left byte for byte, which is why every later attempt fails the same way.
    EXPECT_EQ(testing::read_file(credentials_path()), c.text);
  }
}

TEST_F(ConnectToBroker, ACacheFileThatIsNotTextCountsAsAbsentAndIsReplaced) {
  // The 0xFF byte makes the file invalid UTF-8. Unlike a malformed document, this is treated as no
  // cache: a warning, a registration, then replacement.
  testing::write_file(credentials_path(), "client_id = \"\xFF\"\nclient_secret = \"s\"\n");
  TestBroker broker;
  broker.reply(kRegisterPath, credentials_reply("id-1", "secret-1"));
  broker.reply(kTokenPath, token_reply("token-1"));
  broker.reply(kMessagesPath, TestBroker::accept_upgrade());

  const auto halves = connect(settings_for(broker));
  ASSERT_TRUE(halves.has_value()) << halves.error().display();

  EXPECT_THAT(connector_log(), Contains("WARN Unable to get credentials from file: stream did not contain valid UTF-8"));
  EXPECT_THAT(paths_of(broker.requests()), ElementsAre(kRegisterPath, kTokenPath, kMessagesPath));
  EXPECT_EQ(testing::read_file(credentials_path()), "client_id = \"id-1\"\nclient_secret = \"secret-1\"\n");
}

TEST_F(ConnectToBroker, OtherTokenAnswersEndTheAttemptWithoutRenewal) {
  // Error matching is exact, so a different case or a trailing space is a plain token error. An
  // error member wins over an access token. The array form is read by position, with the error
  // fourth. 4294967296 is one past the u32 maximum, and an empty 502 body fails to parse.
  const struct {
    unsigned status;
    std::string body;
    std::string error;  // found in the error's debug form
  } cases[] = {
      {400, R"({"error":"Unauthorized_client"})", R"(RetrieveToken("Unauthorized_client"))"},
      {400, R"({"error":"unauthorized_client "})", R"(RetrieveToken("unauthorized_client "))"},
      {401, R"({"access_token":"t","error":"invalid_client"})", R"(RetrieveToken("invalid_client"))"},
      {200, R"([null,null,null,"invalid_grant"])", R"(RetrieveToken("invalid_grant"))"},
      {200, "{}", "MissingToken"},
      {200, R"({"access_token":null,"token_type":"bearer"})", "MissingToken"},
      {200, R"({"expires_in":-1})", "invalid value: integer `-1`, expected u32"},
      {200, R"({"expires_in":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {200, R"({"expires_in":1.5})", "expected u32"},
      {200, R"([null])", "invalid length 1, expected struct RetrieveTokenResponse with 4 elements"},
      {200, R"("token")", "expected struct RetrieveTokenResponse"},
      {502, "", "EOF while parsing a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Credentials are rewritten for each case, so every case starts from the same cache.
    write_credentials("id-1", "secret-1");
    TestBroker broker;
    broker.reply(kTokenPath, {c.status, c.body});

    const auto halves = connect(settings_for(broker));
    ASSERT_FALSE(halves.has_value());
    EXPECT_THAT(halves.error().debug(), HasSubstr(c.error));
    EXPECT_THAT(paths_of(broker.requests()), ElementsAre(kTokenPath));
    // The cache survives each failure, since none of these answers starts a renewal.
    EXPECT_TRUE(std::filesystem::exists(credentials_path()));
  }
  // No case logged a renewal, checked over the log of all the cases together.
  for (const auto& line : connector_log()) EXPECT_THAT(line, Not(StartsWith("INFO Client unauthorized")));
}

TEST_F(ConnectToBroker, RegistrationAnswersWithoutAUsablePairCacheNothing) {
  // cached says whether the reply left a pair on disk. A pair is cached whenever both members
  // parse, whatever the status.
  const struct {
    unsigned status;
    std::string body;
    std::string error;  // the start of the display text
    bool cached;
  } cases[] = {
      {200, R"({"client_id":"i"})", "Missing Credentials", false},
      {200, R"({"client_id":"i","client_secret":null})", "Missing Credentials", false},
      {200, R"({"client_id_issued_at":5,"client_id":"i","client_secret":"s"})",
       "JSON Error: invalid type: integer `5`, expected a string", false},
      {200, R"({"client_id":"i","client_id":"j","client_secret":"s"})", "JSON Error: duplicate field `client_id`",
       false},
      // Whatever the status, a reply with both members counts; the token step then decides.
      {500, R"({"client_id":"i","client_secret":"s"})", "Retrieve Token Error", true},
      {200, R"([null,null,null,"i","s"])", "Retrieve Token Error", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Each case starts with no cache, so registration is always the first request.
    std::filesystem::remove(credentials_path());
    TestBroker broker;
    broker.reply(kRegisterPath, {c.status, c.body});
    // invalid_client is not the renewal error, so a case that got a pair ends at the token step
    // with that pair still cached.
    broker.reply(kTokenPath, {400, R"({"error":"invalid_client"})"});

    const auto halves = connect(settings_for(broker));
    ASSERT_FALSE(halves.has_value());
    EXPECT_THAT(halves.error().display(), StartsWith(c.error));
    EXPECT_EQ(std::filesystem::exists(credentials_path()), c.cached);
  }
}

TEST_F(ConnectToBroker, ATokenThatCannotBeAHeaderNeverOpensAConnection) {
  write_credentials("id-1", "secret-1");
  TestBroker broker;
  // The JSON escape gives a real newline in the token, which cannot go into an HTTP header.
  broker.reply(kTokenPath, {200, R"({"access_token":"to\nken"})"});

  const auto halves = connect(settings_for(broker));
  ASSERT_FALSE(halves.has_value());
  EXPECT_EQ(halves.error().display(), "Establish TLS connection error: Cannot build Authorization header value");
  EXPECT_EQ(connector_log().back(), "INFO Successfully decoded authentication token");
  // The one connection is the token request's; the WebSocket connection is never dialled.
  EXPECT_EQ(broker.connections(), 1);  // the token request's own
}

TEST_F(ConnectToBroker, UnreadableStatementOrCertificateEndsTheAttemptBeforeTheNetwork) {
  // The first bytes are not valid UTF-8, so the statement cannot be read as text.
  testing::write_file(files_ / "utf16-statement", std::string("\xFF\xFEs\0t\0", 6));
  testing::write_file(files_ / "ca.der", testing::test_certificates().ca_certificate_der);
  testing::write_file(files_ / "not-a-certificate.pem", "not a certificate\n");
  // A missing file given by absolute path, unlike the relative cases, gets no warning advising
  // absolute paths.
  const auto absolute_missing = (files_ / "missing-ca.pem").string();
  // Each case fixes the exact new log lines. A missing relative CA file adds the absolute-path
  // warning. The DER file fails with no warning, and the non-strict case first warns that nothing
  // is verified.
  const struct {
    std::optional<std::string> statement;
    std::optional<std::string> ca_file;
    bool strict;
    std::string error;
    Lines lines;
  } cases[] = {
      {"missing-statement", std::nullopt, true, "Unable to find software statement in path: missing-statement",
       {"WARN Unable to read software statement from file: " + kNotFound}},
      {(files_ / "utf16-statement").string(), std::nullopt, true,
       "Unable to find software statement in path: " + (files_ / "utf16-statement").string(),
       {"WARN Unable to read software statement from file: stream did not contain valid UTF-8"}},
      {std::nullopt, "missing-ca.pem", true, "Unable to find certificate in path: missing-ca.pem",
       {"DEBUG Using default software statement", "INFO Loading CA Certificate \"missing-ca.pem\"",
        "WARN Unable to read certificate from file: " + kNotFound,
        "WARN Absolute paths should be used in config file"}},
      {std::nullopt, absolute_missing, true, "Unable to find certificate in path: " + absolute_missing,
       {"DEBUG Using default software statement", "INFO Loading CA Certificate " + debug_str(absolute_missing),
        "WARN Unable to read certificate from file: " + kNotFound}},
      {std::nullopt, (files_ / "ca.der").string(), true, "TLS Error: PEM representation contains non-UTF-8 bytes",
       {"DEBUG Using default software statement",
        "INFO Loading CA Certificate " + debug_str((files_ / "ca.der").string())}},
      {std::nullopt, (files_ / "not-a-certificate.pem").string(), false, "TLS Error: ",
       {"WARN tls_strict is false: the broker's certificate and host name are not verified",
        "DEBUG Using default software statement",
        "INFO Loading CA Certificate " + debug_str((files_ / "not-a-certificate.pem").string())}},
  };
  write_credentials("id-1", "secret-1");  // a statement is needed even when no registration is
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // The log builds up across cases, so each case compares only the lines added since it started.
    const size_t earlier_lines = connector_log().size();
    TestBroker broker;
    auto settings = settings_for(broker);
    settings.software_statement_path = c.statement;
    settings.ca_file = c.ca_file;
    settings.tls_strict = c.strict;

    const auto halves = connect(settings);
    ASSERT_FALSE(halves.has_value());
    EXPECT_THAT(halves.error().display(), StartsWith(c.error));
    const Lines lines = connector_log();
    EXPECT_EQ(Lines(lines.begin() + static_cast<std::ptrdiff_t>(earlier_lines), lines.end()), c.lines);
    // No case reaches the broker; each failure happens before the network.
    EXPECT_EQ(broker.connections(), 0);
  }
}

TEST_F(ConnectToBroker, WithoutStrictChecksAnyCertificateServesAndEveryAttemptWarns) {
  write_credentials("id-1", "secret-1");
  // The self-signed identity is not signed by the test authority, so only unverified TLS can
  // accept it.
  TestBroker broker(TestBroker::Identity::SelfSigned);
  broker.reply(kTokenPath, token_reply("token-1"));
  broker.reply(kMessagesPath, TestBroker::accept_upgrade());
  auto settings = settings_for(broker);
  settings.ca_file.reset();
  settings.tls_strict = false;

  const auto halves = connect(settings);
  ASSERT_TRUE(halves.has_value()) << halves.error().display();
  // Without a CA file there is no loading line, and the insecure connector is announced for both
  // the token request and the WebSocket. The warning comes first in the attempt.
  EXPECT_THAT(connector_log(),
              ElementsAre("WARN tls_strict is false: the broker's certificate and host name are not verified",
                          "DEBUG Using default software statement",
                          "INFO Retrieving new token", "INFO Using insecure TLS Connector",
                          "INFO Using existing credentials", "INFO Successfully decoded authentication token",
                          fmt::format("DEBUG Connecting to: 127.0.0.1:{}", broker.port()),
                          fmt::format("DEBUG TCP connection established to 127.0.0.1:{}", broker.port()),
                          "INFO Using insecure TLS Connector", "INFO TLS connection established with: \"127.0.0.1\""));
}

// An empty token is still a token: it goes to the broker, which decides in its answer.
TEST_F(ConnectToBroker, ARefusedUpgradeIsAWebSocketError) {
  write_credentials("id-1", "secret-1");
  TestBroker broker;
  broker.reply(kTokenPath, {200, R"({"access_token":""})"});
  broker.reply(kMessagesPath, {401, "token refused"});

  const auto halves = connect(settings_for(broker));
  ASSERT_FALSE(halves.has_value());
  EXPECT_THAT(halves.error().display(), StartsWith("WebSocket Error: "));
  EXPECT_THAT(halves.error().display(), HasSubstr("401"));
  // The refused upgrade adds no log line after the TLS handshake; the failure shows only in the
  // returned error.
  EXPECT_EQ(connector_log().back(), "INFO TLS connection established with: \"127.0.0.1\"");
  const auto upgrades = broker.requests_to(kMessagesPath);
  ASSERT_EQ(upgrades.size(), 1u);
  // The broker's parser drops the trailing space of "Bearer ".
  EXPECT_THAT(upgrades[0].header("authorization"), Optional(std::string("Bearer")));
}

TEST_F(ConnectToBroker, AnUnresolvableBrokerFailsAtTheTokenRequest) {
  write_credentials("id-1", "secret-1");
  TestBroker broker;
  auto settings = settings_for(broker);
  settings.broker_host = unresolvable_host();

  const auto halves = connect(settings);
  ASSERT_FALSE(halves.has_value());
  EXPECT_THAT(halves.error().display(), StartsWith("Curl Error: "));
  // The attempt stops while asking for the token, before any token is decoded or a WebSocket is
  // dialled.
  EXPECT_EQ(connector_log().back(), "INFO Using existing credentials");
}

TEST_F(ConnectToBroker, TokenRedirectsGoToHttpsOnlyAndLeaveTheCredentialsBehind) {
  write_credentials("id-1", "secret-1");
  TestBroker broker;
  TestBroker elsewhere;
  // Builds a 307 to the second broker with the same path and query; only the scheme and host vary.
  const auto redirect_to = [&](std::string_view scheme_and_host) {
    return TestBroker::Reply{307, "", {{"Location", fmt::format("{}:{}{}?grant_type=client_credentials",
                                                              scheme_and_host, elsewhere.port(), kTokenPath)}}};
  };
  // get_token is called directly with this strict trust store, so no CA loading or statement
  // choice is logged.
  const auto trust =
      load_trust_store(TrustedCertificate::from_pem(testing::test_certificates().ca_certificate).value(), true).value();
  const auto token = [&] {
    return run(get_token({"127.0.0.1", broker.port()}, {"statement", "server-1"}, trust, credentials_path(), blocking()));
  };

  // Another host, and the same host on another port: both are another origin.
  for (const std::string_view origin : {"https://localhost", "https://127.0.0.1"}) {
    SCOPED_TRACE(std::string(origin));
    broker.reply(kTokenPath, redirect_to(origin));
    elsewhere.reply(kTokenPath, token_reply("token-1"));
    // The redirect is followed and the token comes from the other broker.
    EXPECT_EQ(token().value_or("failed"), "token-1");
    ASSERT_FALSE(elsewhere.requests().empty());
    // Neither redirect forwards the authorization header to the other origin.
    EXPECT_EQ(elsewhere.requests().back().header("authorization"), std::nullopt);
  }
  ASSERT_EQ(elsewhere.requests().size(), 2u);

  broker.reply(kTokenPath, redirect_to("http://127.0.0.1"));
  // An http redirect is refused by curl, so nothing is sent over plain HTTP.
  const auto refused = token();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Curl Error: Protocol \"http\" not supported or disabled in libcurl");
  // The refused redirect sent nothing: the second broker still saw only the two earlier requests.
  EXPECT_EQ(elsewhere.requests().size(), 2u);
}

TEST_F(ConnectToBroker, TheRegistrationFollowsRedirectsWithinItsOriginOnly) {
  TestBroker broker;
  TestBroker elsewhere;
  const auto trust =
      load_trust_store(TrustedCertificate::from_pem(testing::test_certificates().ca_certificate).value(), true).value();
  const auto token = [&] {
    return run(get_token({"127.0.0.1", broker.port()}, {"statement", "server-1"}, trust, credentials_path(), blocking()));
  };
  const auto redirect_to = [](std::uint16_t port, std::string_view path) {
    return TestBroker::Reply{307, "", {{"Location", fmt::format("https://127.0.0.1:{}{}", port, path)}}};
  };

  // Another port is another origin: the statement does not go there.
  broker.reply(kRegisterPath, redirect_to(elsewhere.port(), kRegisterPath));
  // There is no cache file, so get_token starts with registration, which gets redirected.
  elsewhere.reply(kRegisterPath, credentials_reply("id-1", "secret-1"));
  const auto refused = token();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "Curl Error: the request is not sent on to another origin");
  // The statement never reached the second broker.
  EXPECT_TRUE(elsewhere.requests().empty());

  // The same origin on another path is followed, and the register request is sent again there.
  broker.reply(kRegisterPath, redirect_to(broker.port(), "/agent/register-client-here"));
  broker.reply("/agent/register-client-here", credentials_reply("id-1", "secret-1"));
  broker.reply(kTokenPath, token_reply("token-1"));
  EXPECT_EQ(token().value_or("failed"), "token-1");
  const auto followed = broker.requests_to("/agent/register-client-here");
  ASSERT_EQ(followed.size(), 1u);
  EXPECT_THAT(followed[0].body, HasSubstr(R"("software_statement":"statement")"));
}

TEST_F(ConnectToBroker, AChainOfRedirectsEndsAfterThirty) {
  write_credentials("id-1", "secret-1");
  TestBroker broker;
  const TestBroker::Reply again{
      307, "", {{"Location", fmt::format("https://127.0.0.1:{}{}?grant_type=client_credentials", broker.port(), kTokenPath)}}};
  // Forty redirects are queued, more than the limit, so the reply queue never runs dry before curl
  // gives up.
  for (int i = 0; i < 40; ++i) broker.reply(kTokenPath, again);
  const auto trust =
      load_trust_store(TrustedCertificate::from_pem(testing::test_certificates().ca_certificate).value(), true).value();

  const auto token = run(get_token({"127.0.0.1", broker.port()}, {"statement", "server-1"}, trust, credentials_path(), blocking()));
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().display(), "Curl Error: Maximum (30) redirects followed");
  // 31 requests: the original and the 30 redirects followed; the 31st redirect reply is not
  // followed.
  EXPECT_EQ(broker.requests_to(kTokenPath).size(), 31u);
}

// The system's roots are read for the token request, after it is announced: an attempt held up
// while they load has logged that it retrieves a token.
TEST_F(ConnectToBroker, TheTrustStoreIsBuiltForTheTokenRequest) {
  TestBroker broker;
  config::AgentConfig::Settings settings = settings_for(broker);
  // Without a CA file the token request needs the system's roots.
  settings.ca_file.reset();
  std::promise<void> release;
  const auto held = release.get_future().share();
  // Both threads of the two-thread pool block on the shared future, so no blocking work, such as
  // loading the roots, can run until release.
  for (int thread = 0; thread < 2; ++thread) boost::asio::post(pool_, [held] { held.wait(); });
  boost::asio::cancellation_signal stop;
  std::optional<std::exception_ptr> ended;
  // The completion records only the exception; the cancellation slot lets the test stop the
  // attempt from outside.
  boost::asio::co_spawn(io_, connect_to_broker(config_of(std::move(settings)), "server-1", blocking()),
                        boost::asio::bind_cancellation_slot(
                            stop.slot(), [&](std::exception_ptr error, Result<BrokerHalves, ConnectorError>) {
                              ended = error;
                            }));
  // Waits until the token announcement is the latest line, which must happen while the pool is
  // still blocked.
  run_until([&] { return !connector_log().empty() && connector_log().back() == "INFO Retrieving new token"; });
  // The stop comes before the pool is released, so the freed roots load cannot let the attempt log
  // anything more.
  stop.emit(boost::asio::cancellation_type::terminal);
  release.set_value();
  run_until([&] { return ended.has_value(); });
  // Only the statement and token lines were logged: the stop ended the attempt while the trust
  // store was pending.
  EXPECT_EQ(connector_log(), (Lines{"DEBUG Using default software statement", "INFO Retrieving new token"}));
}

// A stop while the broker stays silent ends the attempt at once, with nothing more logged.
TEST_F(ConnectToBroker, AStopEndsAnAttemptThatTheBrokerLeavesWaiting) {
  const struct {
    std::string_view silent_path;
    const char* last_line;
  } cases[] = {
      {kTokenPath, "INFO Using existing credentials"},
      {kMessagesPath, "INFO TLS connection established with: \"127.0.0.1\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.silent_path));
    write_credentials("id-1", "secret-1");
    TestBroker broker;
    if (c.silent_path == kTokenPath) {
      // stall() leaves the token request unanswered, so the attempt waits there.
      broker.reply(kTokenPath, TestBroker::stall());
    } else {
      broker.reply(kTokenPath, token_reply("token-1"));
      broker.reply(kMessagesPath, TestBroker::stall());
    }
    boost::asio::cancellation_signal stop;
    std::optional<std::exception_ptr> ended;
    boost::asio::co_spawn(io_, connect_to_broker(config_of(settings_for(broker)), "server-1", blocking()),
                          boost::asio::bind_cancellation_slot(
                              stop.slot(), [&](std::exception_ptr error, Result<BrokerHalves, ConnectorError>) {
                                ended = error;
                              }));
    // Waits until the silent request has reached the broker, so the stop lands while the attempt
    // waits for the answer.
    run_until([&] { return !broker.requests_to(c.silent_path).empty(); });
    ASSERT_FALSE(ended.has_value());
    const auto lines_before_stop = connector_log();
    EXPECT_EQ(lines_before_stop.back(), c.last_line);

    stop.emit(boost::asio::cancellation_type::terminal);
    run_until([&] { return ended.has_value(); });
    // A stopped attempt ends with an exception rather than a result.
    ASSERT_NE(*ended, nullptr);
    try {
      std::rethrow_exception(*ended);
    } catch (const boost::system::system_error& error) {
      EXPECT_EQ(error.code(), boost::asio::error::operation_aborted);
    }
    // The stop added no lines: the log is exactly what it was before the stop.
    EXPECT_EQ(connector_log(), lines_before_stop);
  }
}

}  // namespace
}  // namespace vekagent::connector
