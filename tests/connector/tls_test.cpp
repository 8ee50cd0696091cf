// The TLS settings as both the HTTPS calls and the WebSocket apply them, and the WebSocket's
// own steps.

#include <memory>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "broker_fixture.h"
#include "connector/token.h"
#include "connector/websocket.h"
#include "test_certificates.h"

namespace vekagent::connector {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::StartsWith;
using testing::TestBroker;
using testing::unresolvable_host;

class TlsModes : public BrokerFixture {
 protected:
  static std::optional<TrustedCertificate> test_authority() {
    return TrustedCertificate::from_pem(testing::test_certificates().ca_certificate).value();
  }
};

// Why the certificate check refuses a broker: OpenSSL's reason, or on Windows the system's
// words, which end with its error's code.
#ifdef _WIN32
constexpr char kUnknownIssuer[] = "(0x800B010A)";
constexpr char kAddressMismatch[] = "(0x800B010F)";
constexpr char kHostMismatch[] = "(0x800B010F)";
#else
constexpr char kUnknownIssuer[] = "unable to get local issuer certificate";
constexpr char kAddressMismatch[] = "IP address mismatch";
constexpr char kHostMismatch[] = "hostname mismatch";
#endif

TEST_F(TlsModes, HttpsAndWebSocketTrustTheSameBrokers) {
  const struct {
    TestBroker::Identity identity;
    std::string host;
    bool strict;
    bool with_authority;
    const char* refusal;        // none: accepted
    bool https_shows_refusal;  // curl reports a name that does not match in words of its own
    const char* mode_line;
  } cases[] = {
      {TestBroker::Identity::Loopback, "127.0.0.1", true, true, nullptr, false,
       "Using secure TLS Connector with specified CA"},
      {TestBroker::Identity::Loopback, "localhost", true, true, nullptr, false,
       "Using secure TLS Connector with specified CA"},
      // The private authority is no system root.
      {TestBroker::Identity::Loopback, "127.0.0.1", true, false, kUnknownIssuer, true, "Using secure TLS Connector"},
      {TestBroker::Identity::Loopback, "localhost", true, false, kUnknownIssuer, true, "Using secure TLS Connector"},
      // A trusted chain for another name.
      {TestBroker::Identity::WrongName, "127.0.0.1", true, true, kAddressMismatch, false,
       "Using secure TLS Connector with specified CA"},
      {TestBroker::Identity::WrongName, "localhost", true, true, kHostMismatch, false,
       "Using secure TLS Connector with specified CA"},
      {TestBroker::Identity::SelfSigned, "127.0.0.1", false, false, nullptr, false, "Using insecure TLS Connector"},
      {TestBroker::Identity::SelfSigned, "localhost", false, true, nullptr, false, "Using insecure TLS Connector"},
  };
  write_credentials("id-1", "secret-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.host << " strict " << c.strict << " authority " << c.with_authority
                                      << " identity " << static_cast<int>(c.identity));
    TestBroker broker(c.identity);
    broker.reply("/agent/token", {200, R"({"access_token":"token-1"})"});
    broker.reply("/agent/messages", TestBroker::accept_upgrade());
    const auto certificate = c.with_authority ? test_authority() : std::nullopt;
    const size_t earlier_lines = connector_log().size();

    const TrustStore trust = load_trust_store(certificate, c.strict).value();
    const auto token = run(get_token({c.host, broker.port()}, {"statement", "server-1"}, trust, credentials_path(),
                                     blocking()));
    const auto halves = run(open_broker_websocket({c.host, broker.port()}, trust, "token-1", blocking()));

    if (c.refusal == nullptr) {
      EXPECT_EQ(token.value_or("failed"), "token-1");
      EXPECT_TRUE(halves.has_value()) << halves.error().display();
    } else {
      ASSERT_FALSE(token.has_value());
      EXPECT_THAT(token.error().display(), StartsWith("Curl Error: SSL"));
      if (c.https_shows_refusal) {
        EXPECT_THAT(token.error().display(), StartsWith("Curl Error: SSL certificate problem: "));
        EXPECT_THAT(token.error().display(), EndsWith(c.refusal));
      }
      ASSERT_FALSE(halves.has_value());
      EXPECT_THAT(halves.error().display(), StartsWith("TLS Error: certificate verify failed"));
      EXPECT_THAT(halves.error().display(), EndsWith(c.refusal));
    }
    const auto lines = connector_log();
    EXPECT_EQ(std::count(lines.begin() + static_cast<std::ptrdiff_t>(earlier_lines), lines.end(),
                         std::string("INFO ") + c.mode_line),
              2);
  }
}

// OpenSSL's own defaults already refuse a broker that offers only TLS 1.0 or 1.1, and the test
// broker never asks to renegotiate, so no broker can show these rules; the settings themselves
// are checked. Renegotiation would verify the broker again after the WebSocket has let go of
// its trust store.
TEST_F(TlsModes, EveryModeAllowsNothingBelowTls12NoHighestVersionAndNoRenegotiation) {
  const struct {
    std::optional<TrustedCertificate> certificate;
    bool strict;
  } cases[] = {{std::nullopt, true}, {test_authority(), true}, {test_authority(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "strict " << c.strict << " authority " << c.certificate.has_value());
    const auto trust = load_trust_store(c.certificate, c.strict);
    ASSERT_TRUE(trust.has_value()) << trust.error().display();
    const TlsConnector connector = build_tls_connector(*trust);
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), &SSL_CTX_free);
    ASSERT_TRUE(connector.configure(context.get()).has_value());
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context.get()), TLS1_2_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(context.get()), 0);
    EXPECT_NE(SSL_CTX_get_options(context.get()) & SSL_OP_NO_RENEGOTIATION, 0u);
  }
}

TEST_F(TlsModes, WebSocketStepsAndTheirLines) {
  TestBroker broker;
  const std::string port = std::to_string(broker.port());
  const auto open = [&](std::string host) {
    return run(open_broker_websocket({std::move(host), broker.port()}, load_trust_store(test_authority(), true).value(),
                                     "token-1", blocking()));
  };

  // A host that a URI cannot carry fails before anything else.
  auto halves = open("broker host");
  ASSERT_FALSE(halves.has_value());
  EXPECT_THAT(halves.error().display(), StartsWith("WebSocket Error: "));
  EXPECT_TRUE(connector_log().empty());

  halves = open(unresolvable_host());
  ASSERT_FALSE(halves.has_value());
  EXPECT_THAT(halves.error().display(), StartsWith("I/O Error: "));
  EXPECT_THAT(connector_log(), ElementsAre("DEBUG Connecting to: " + unresolvable_host() + ":" + port));
  EXPECT_EQ(broker.connections(), 0);

  // Port 0 is accepted by the configuration and refused by the network.
  halves = run(open_broker_websocket({"127.0.0.1", 0}, load_trust_store(test_authority(), true).value(), "token-1",
                                     blocking()));
  ASSERT_FALSE(halves.has_value());
#ifdef _WIN32
  EXPECT_THAT(halves.error().debug(), StartsWith("Io(Os { code: 10061, kind: ConnectionRefused"));
#else
  EXPECT_THAT(halves.error().debug(), StartsWith("Io(Os { code: 111, kind: ConnectionRefused"));
#endif
}

}  // namespace
}  // namespace vekagent::connector
