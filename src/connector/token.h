#pragma once

// The two HTTPS calls that give a connection attempt its access token: the client
// registration (only when no credentials are cached) and the client-credentials token
// request. Tokens are never kept; credentials are, in credentials.toml.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "base/result.h"
#include "connector/broker_address.h"
#include "connector/connector_error.h"
#include "connector/credentials.h"
#include "connector/http_client.h"
#include "connector/tls.h"
#include "platform/proxy_settings.h"
#include "support/json_record.h"

namespace vekagent::connector {

// Who registers with the broker. The software statement is a secret: no debug form.
struct ClientIdentity {
  std::string software_statement;
  std::string server_id;
};

// The registration and token records carry the software statement, the client secret and
// the access token: their shapes give them no debug form.
struct RegisterClientRequest {
  std::string software_statement;
  std::string client_name;
  std::string vek_server_id;
};
constexpr auto json_shape(std::type_identity<RegisterClientRequest>) {
  return json::secret_shape<RegisterClientRequest>("RegisterClientRequest",
                                            json::member("software_statement", &RegisterClientRequest::software_statement),
                                            json::member("client_name", &RegisterClientRequest::client_name),
                                            json::member("vek_server_id", &RegisterClientRequest::vek_server_id));
}

RegisterClientRequest make_register_client_request(ClientIdentity identity, std::string client_name);

struct RegisterClientResponse {
  std::optional<std::string> client_secret_expires_at;
  std::optional<std::string> client_id_issued_at;
  std::optional<std::string> client_name;
  std::optional<std::string> client_id;
  std::optional<std::string> client_secret;
  friend bool operator==(const RegisterClientResponse&, const RegisterClientResponse&) = default;
};
constexpr auto json_shape(std::type_identity<RegisterClientResponse>) {
  using R = RegisterClientResponse;
  return json::secret_shape<R>("RegisterClientResponse",
                        json::member("client_secret_expires_at", &R::client_secret_expires_at),
                        json::member("client_id_issued_at", &R::client_id_issued_at),
                        json::member("client_name", &R::client_name), json::member("client_id", &R::client_id),
                        json::member("client_secret", &R::client_secret));
}

struct RetrieveTokenResponse {
  std::optional<std::string> access_token;
  std::optional<std::string> token_type;
  std::optional<uint32_t> expires_in;
  std::optional<std::string> error;
  friend bool operator==(const RetrieveTokenResponse&, const RetrieveTokenResponse&) = default;
};
constexpr auto json_shape(std::type_identity<RetrieveTokenResponse>) {
  using R = RetrieveTokenResponse;
  return json::secret_shape<R>("RetrieveTokenResponse", json::member("access_token", &R::access_token),
                        json::member("token_type", &R::token_type), json::member("expires_in", &R::expires_in),
                        json::member("error", &R::error));
}

// Registers the client with the broker and answers the credentials it issued.
boost::asio::awaitable<Result<Credentials, ConnectorError>> register_client(const HttpClient& client,
                                                                          BrokerAddress broker,
                                                                          ClientIdentity identity);

// The credentials cached in `credentials_file`, or new ones from a registration, which are then
// cached there.
boost::asio::awaitable<Result<Credentials, ConnectorError>> get_credentials(const HttpClient& client,
                                                                          BrokerAddress broker,
                                                                          ClientIdentity identity,
                                                                          std::filesystem::path credentials_file,
                                                                          boost::asio::any_io_executor blocking);

// A fresh access token (possibly empty), asked for with the client credentials over TLS
// that trusts `trust`, through the proxies of build_http_client. File work and transfers run
// on `blocking`.
boost::asio::awaitable<Result<std::string, ConnectorError>> get_token(
    BrokerAddress broker, ClientIdentity identity, TrustStore trust, std::filesystem::path credentials_file,
    boost::asio::any_io_executor blocking, std::string proxy_settings_key = std::string(platform::kInternetSettingsKey));

}  // namespace vekagent::connector
