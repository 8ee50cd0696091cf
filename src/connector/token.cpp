/*
 * Fetches an access token from the broker. get_token builds one HttpClient, then get_credentials
 * reads cached client credentials on the `blocking` executor or, when none are cached, registers
 * through register_client and writes the new pair back. The pair is then posted with basic auth to
 * the token endpoint. read_reply parses each reply body into its record. Transport, JSON,
 * missing-field and broker-reported failures all come back as a ConnectorError result rather than
 * an exception.
 */
#include "connector/token.h"

#include "connector/log_target.h"
#include "log/log.h"
#include "support/json_reader.h"
#include "support/json_writer.h"

namespace vekagent::connector {
namespace {

// URL templates that fill_broker_url completes with the broker before each post.
constexpr std::string_view kRegistrationUrl = "https://{address}:{port}/agent/register-client";
constexpr std::string_view kTokenUrl = "https://{address}:{port}/agent/token?grant_type=client_credentials";
// Sent as client_name in every registration request.
constexpr std::string_view kClientName = "vek-sm-agent";

// A reply body read as `Reply`, whatever the HTTP status was.
template <class Reply>
Result<Reply, ConnectorError> read_reply(const std::string& body) {
  auto reply = json::parse<Reply>(body);
  if (!reply) return unexpected(ConnectorError(ConnectorError::Json{std::move(reply.error())}));
  return std::move(*reply);
}

}  // namespace

// The identity is taken by value, so moving its strings out leaves the caller's copy alone;
// server_id goes out as vek_server_id.
RegisterClientRequest make_register_client_request(ClientIdentity identity, std::string client_name) {
  return {std::move(identity.software_statement), std::move(client_name), std::move(identity.server_id)};
}

boost::asio::awaitable<Result<Credentials, ConnectorError>> register_client(const HttpClient& client,
                                                                          BrokerAddress broker,
                                                                          ClientIdentity identity) {
  std::string url = fill_broker_url(kRegistrationUrl, broker);
  LOG_INFO(kLogTarget, "Retrieving a Credentials pair from Broker endpoint: {}", url);
  const RegisterClientRequest request = make_register_client_request(std::move(identity), std::string(kClientName));
  std::string body = json::to_text(request);
  auto reply = co_await client.post_json(std::move(url), std::move(body));
  if (!reply) co_return unexpected(std::move(reply.error()));
  auto response = read_reply<RegisterClientResponse>(*reply);
  if (!response) co_return unexpected(std::move(response.error()));
  // Both fields are optional in the record, so a reply that parses but lacks either one is refused
  // here rather than yielding half a pair.
  if (!response->client_id || !response->client_secret) {
    co_return unexpected(ConnectorError(ConnectorError::MissingCredentials{}));
  }
  co_return Credentials{std::move(*response->client_id), std::move(*response->client_secret)};
}

boost::asio::awaitable<Result<Credentials, ConnectorError>> get_credentials(const HttpClient& client,
                                                                          BrokerAddress broker,
                                                                          ClientIdentity identity,
                                                                          std::filesystem::path credentials_file,
                                                                          boost::asio::any_io_executor blocking) {
  // The Result of an optional: a read failure ends the call, while an empty optional means nothing
  // is cached and leads to a registration.
  auto cached = co_await read_credentials_file(credentials_file, blocking);
  if (!cached) co_return unexpected(std::move(cached.error()));
  if (*cached) {
    LOG_INFO(kLogTarget, "Using existing credentials");
    co_return std::move(**cached);
  }
  LOG_INFO(kLogTarget, "Credentials not found in cache - renewing");
  auto credentials = co_await register_client(client, std::move(broker), std::move(identity));
  if (!credentials) co_return unexpected(std::move(credentials.error()));
  // Written back so the next call finds them; the pair returned is the one held in memory.
  co_await save_credentials_file(credentials_file, *credentials, std::move(blocking));
  co_return std::move(*credentials);
}

boost::asio::awaitable<Result<std::string, ConnectorError>> get_token(
    BrokerAddress broker, ClientIdentity identity, TrustStore trust, std::filesystem::path credentials_file,
    boost::asio::any_io_executor blocking, std::string proxy_settings_key) {
  // One client serves both the registration and the token request, so both go through the same
  // trust and proxies.
  const HttpClient client = build_http_client(trust, blocking, std::move(proxy_settings_key));
  // broker is copied, not moved, because the token URL below still needs it.
  auto credentials =
      co_await get_credentials(client, broker, std::move(identity), std::move(credentials_file), blocking);
  if (!credentials) co_return unexpected(std::move(credentials.error()));
  std::string url = fill_broker_url(kTokenUrl, broker);
  auto reply = co_await client.post_with_basic_auth(std::move(url), std::move(credentials->client_id),
                                                     std::move(credentials->client_secret));
  if (!reply) co_return unexpected(std::move(reply.error()));
  auto response = read_reply<RetrieveTokenResponse>(*reply);
  if (!response) co_return unexpected(std::move(response.error()));
  // The error field is checked first, so a reply carrying both an error and a token reports the
  // error.
  if (response->error) co_return unexpected(ConnectorError(ConnectorError::RetrieveToken{std::move(*response->error)}));
  if (!response->access_token) co_return unexpected(ConnectorError(ConnectorError::MissingToken{}));
  LOG_INFO(kLogTarget, "Successfully decoded authentication token");
  co_return std::move(*response->access_token);
}

}  // namespace vekagent::connector
