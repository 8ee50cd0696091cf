// The connector's pure rules: error texts, the credentials file format, the default software
// statement, the bearer header, the broker's addresses and the records that carry secrets.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "connector/connector_error.h"
#include "connector/credentials.h"
#include "connector/default_software_statement.h"
#include "connector/token.h"
#include "connector/websocket.h"
#include "platform/system_errors.h"
#include "support/json_writer.h"

namespace vekagent::connector {
namespace {

// RetrieveToken displays a fixed text and drops the code it carries. The other kinds that carry
// text add it after a colon. On Windows the expected I/O text is built from the system's own words
// for the same code.
TEST(ConnectorError, DisplayTextsOfEveryKind) {
  const struct {
    ConnectorError error;
    std::string display;
  } cases[] = {
#ifdef _WIN32
      // The system's own words for a refused connection.
      {ConnectorError(ConnectorError::Io{platform::os_error_from_code(10061)}),
       "I/O Error: " + platform::os_error_from_code(10061).display()},
#else
      {ConnectorError(ConnectorError::Io{platform::os_error_from_code(111)}), "I/O Error: Connection refused (os error 111)"},
#endif
      {ConnectorError(ConnectorError::Tls{"bad certificate"}), "TLS Error: bad certificate"},
      {ConnectorError(ConnectorError::Http{"bad header"}), "HTTP Error: bad header"},
      {ConnectorError(ConnectorError::HttpClient{"Couldn't connect to server"}),
       "Curl Error: Couldn't connect to server"},
      {ConnectorError(ConnectorError::WebSocket{"declined"}), "WebSocket Error: declined"},
      {ConnectorError(ConnectorError::Json{json::JsonError("missing field `x`", 1, 2)}),
       "JSON Error: missing field `x` at line 1 column 2"},
      {ConnectorError(ConnectorError::Toml{TomlError("missing field `client_id`")}),
       "TOML Error: missing field `client_id`"},
      {ConnectorError(ConnectorError::SoftwareStatementNotFound{"C:\\conf\\statement"}),
       "Unable to find software statement in path: C:\\conf\\statement"},
      {ConnectorError(ConnectorError::CertificateNotFound{"ca.pem"}), "Unable to find certificate in path: ca.pem"},
      {ConnectorError(ConnectorError::MissingCredentials{}), "Missing Credentials"},
      {ConnectorError(ConnectorError::MissingToken{}), "Missing Token"},
      {ConnectorError(ConnectorError::HandshakeFailed{"rejected"}), "Handshake failed: rejected"},
      {ConnectorError(ConnectorError::RetrieveToken{"invalid_client"}), "Retrieve Token Error"},
      {ConnectorError(ConnectorError::EstablishTlsConnection{"Cannot build Authorization header value"}),
       "Establish TLS connection error: Cannot build Authorization header value"},
      {ConnectorError(ConnectorError::ConnectionClosed{}), "Connection Closed"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display);
}

// The debug form is the kind's name followed by its payload in parentheses. Strings are quoted
// with their backslashes escaped, so the single backslash in C:\ca.pem shows doubled. A kind with
// no payload shows its bare name.
TEST(ConnectorError, DebugFormsNameTheKindAndWhatItCarries) {
  EXPECT_EQ(ConnectorError(ConnectorError::RetrieveToken{"unauthorized_client"}).debug(),
            R"(RetrieveToken("unauthorized_client"))");
  EXPECT_EQ(ConnectorError(ConnectorError::CertificateNotFound{"C:\\ca.pem"}).debug(),
            R"(CertificateNotFound("C:\\ca.pem"))");
  EXPECT_EQ(ConnectorError(ConnectorError::MissingToken{}).debug(), "MissingToken");
#ifdef _WIN32
  // The message is the system's own.
  EXPECT_THAT(ConnectorError(ConnectorError::Io{platform::os_error_from_code(2)}).debug(),
              ::testing::StartsWith(R"(Io(Os { code: 2, kind: NotFound, message: ")"));
#else
  EXPECT_EQ(ConnectorError(ConnectorError::Io{platform::os_error_from_code(2)}).debug(),
            R"(Io(Os { code: 2, kind: NotFound, message: "No such file or directory" }))");
#endif
}

// The result is true only for the RetrieveToken kind carrying exactly "unauthorized_client". A
// different letter case, an added space, another code, an empty string, or the same text under
// another kind all give false.
TEST(ConnectorError, OnlyTheExactRefusalCountsAsUnauthorizedClient) {
  EXPECT_TRUE(ConnectorError(ConnectorError::RetrieveToken{"unauthorized_client"}).is_unauthorized_client());
  for (const char* other : {"Unauthorized_client", "unauthorized_client ", " unauthorized_client", "invalid_client", ""}) {
    EXPECT_FALSE(ConnectorError(ConnectorError::RetrieveToken{other}).is_unauthorized_client()) << other;
  }
  EXPECT_FALSE(ConnectorError(ConnectorError::Tls{"unauthorized_client"}).is_unauthorized_client());
}

// Each value becomes a quoted string with quote, backslash and newline escaped, so s\cret plus a
// newline is written as "s\\cret\n". client_id always comes first, each key on its own line.
TEST(CredentialsFile, IsWrittenAsTwoStringLines) {
  EXPECT_EQ(write_credentials({"id \"1\"", "s\\cret\n"}).value(),
            "client_id = \"id \\\"1\\\"\"\nclient_secret = \"s\\\\cret\\n\"\n");
}

// The order of the keys does not matter, and unknown keys are skipped, even a whole table after
// the pair.
TEST(CredentialsFile, ReadsBothKeysAndIgnoresOthers) {
  const auto read = parse_credentials("extra = 1\nclient_secret = \"s\"\nclient_id = \"i\"\n[table]\nx = 2\n");
  ASSERT_TRUE(read.has_value()) << read.error().display();
  EXPECT_EQ(*read, (Credentials{"i", "s"}));
}

// A missing client_id is reported before a missing client_secret, so an empty document names
// client_id. A value of the wrong type is reported with its found type and value.
TEST(CredentialsFile, RefusesDocumentsWithoutAStringPair) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "missing field `client_id`"},
      {"client_id = \"i\"\n", "missing field `client_secret`"},
      {"client_id = \"i\"\nclient_secret = 5\n", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto read = parse_credentials(c.text);
    ASSERT_FALSE(read.has_value()) << c.text;
    EXPECT_EQ(read.error().message(), c.message) << c.text;
  }
}

// Only the length and the alphabet are checked, the standard base64 characters plus padding; the
// content is not decoded.
TEST(SoftwareStatement, DefaultIs220Base64Characters) {
  const std::string_view statement = default_software_statement();
  EXPECT_EQ(statement.size(), 220u);
  EXPECT_EQ(statement.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string_view::npos);
}

// Tabs and bytes of 0x80 and above pass, and an empty token still gives "Bearer " with its
// trailing space. Line feed, carriage return, DEL and NUL give nullopt. The NUL case is built with
// an explicit length of 3 because a literal would end at the NUL.
TEST(BearerHeader, AcceptsOnlyBytesAHeaderValueMayHold) {
  EXPECT_EQ(bearer_header_value("abc.def"), "Bearer abc.def");
  EXPECT_EQ(bearer_header_value(""), "Bearer ");
  EXPECT_EQ(bearer_header_value("a\tb\x80\xFF"), "Bearer a\tb\x80\xFF");
  for (const std::string& bad : {std::string("a\nb"), std::string("a\rb"), std::string("a\x7F"), std::string("a\0b", 3)}) {
    EXPECT_EQ(bearer_header_value(bad), std::nullopt);
  }
}

// The placeholders are replaced as plain text, so ::1 goes in without brackets, and the port is
// written even when it is the default 443.
TEST(BrokerUrl, KeepsTheHostAsConfiguredAndAlwaysNamesThePort) {
  EXPECT_EQ(fill_broker_url("https://{address}:{port}/agent/register-client", {"broker.example", 443}),
            "https://broker.example:443/agent/register-client");
  EXPECT_EQ(fill_broker_url("wss://{address}:{port}/x", {"::1", 8445}), "wss://::1:8445/x");
}

// The members come in the fixed order software_statement, client_name, vek_server_id, with no
// whitespace between them.
TEST(RegistrationBody, IsCompactWithItsMembersInOrder) {
  EXPECT_EQ(json::to_text(make_register_client_request({"st\"at", "server-1"}, "vek-sm-agent")),
            R"({"software_statement":"st\"at","client_name":"vek-sm-agent","vek_server_id":"server-1"})");
}

// PlainRecord gives the concept a positive case, so the negative checks cannot pass merely because
// the concept never matches.
struct PlainRecord {
  std::string text;
};
constexpr auto json_shape(std::type_identity<PlainRecord>) {
  return json::shape<PlainRecord>("PlainRecord", json::member("text", &PlainRecord::text));
}

template <class Record>
concept HasDebugForm = requires(const Record& record) { json::debug_value(record); };

// These are compile-time checks: a debug form on any record that holds a secret stops the build.
TEST(SecretRecords, HaveNoDebugForm) {
  static_assert(HasDebugForm<PlainRecord>);
  // The software statement, the client secret and the access token.
  static_assert(!HasDebugForm<RegisterClientRequest>);
  static_assert(!HasDebugForm<RegisterClientResponse>);
  static_assert(!HasDebugForm<RetrieveTokenResponse>);
  static_assert(!HasDebugForm<Credentials>);
}

}  // namespace
}  // namespace vekagent::connector
